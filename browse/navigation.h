#pragma once
// Which file the window shows apart from the user's own pick. Each step first
// follows the list's folder to where it now is (see FollowFolder), moves the
// file list's selection silently and says whether a file is to be shown.
class TFileListBox;

namespace Navigation {
// The first file, when there is one.
bool SelectFirst(TFileListBox& list);
// The previous file; nothing before the first one or with no selection.
bool SelectPrevious(TFileListBox& list);
// The next file (the first with no selection); nothing after the last one.
bool SelectNext(TFileListBox& list);
} // namespace Navigation
