/*
 * Moves a list's selection to its first row or one step either way, having the list follow its
 * folder first, and returns false without setting a selection when there is no row to go to.
 */
#include "browse/file_list_box.h"
#include "browse/navigation.h"

namespace Navigation {

bool SelectFirst(TFileListBox& list)
{
    list.FollowFolder();
    if (list.ItemCount() <= 0) return false;
    list.SetSelectedIndex(0);
    return true;
}

bool SelectPrevious(TFileListBox& list)
{
    list.FollowFolder();
    const int at = list.SelectedIndex();
    if (at <= 0) return false;
    list.SetSelectedIndex(at - 1);
    return true;
}

bool SelectNext(TFileListBox& list)
{
    list.FollowFolder();
    const int at = list.SelectedIndex();
    if (at + 1 >= list.ItemCount()) return false;
    list.SetSelectedIndex(at + 1);
    return true;
}

} // namespace Navigation
