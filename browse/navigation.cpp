#include "browse/navigation.h"
#include "app/zorvant_form.h"
#include "browse/file_list_box.h"
#include "display/image_control.h"
#include "display/read_ahead.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/toolbar.h"
#include <utility>

void TZorvantForm::FormShow(TObject*)
{
    // A picture named at start takes the first picture's place, once. One the
    // list does not show is shown all the same, with no row selected.
    if (const QString name = std::exchange(StartFile, QString()); !name.isEmpty()) {
        int row = -1;
        try {
            row = FileListBox1->IndexOf(name);
        } catch (const EFolderUnlisted&) {
            // Told once; the picture named is there to be shown all the same.
            if (!Application()) throw;
            Application()->HandleException(std::current_exception());
        }
        if (row >= 0) FileListBox1->SetSelectedIndex(row);
        return ShowFile(FileListBox1->PathOf(name), true);
    }
    if (Navigation::SelectFirst(*FileListBox1)) FileListBox1DblClick(this);
}

void TZorvantForm::DirectoryListBox1Change(TObject*)
{
    // Whatever was read ahead belongs to the folder left.
    if (TReadAhead* ahead = Image1->ReadAhead()) {
        ahead->Want(QString(), {});
        ahead->Stop();
    }
    if (Navigation::SelectFirst(*FileListBox1)) FileListBox1DblClick(this);
}

void TZorvantForm::RefreshBtnClick(TObject*)
{
    if (Navigation::SelectPrevious(*FileListBox1)) FileListBox1DblClick(this);
}

void TZorvantForm::ToolButton2Click(TObject*)
{
    if (Navigation::SelectNext(*FileListBox1)) FileListBox1DblClick(this);
}

void TZorvantForm::ToolButton5Click(TObject*)
{
    // The toolbar has already toggled the check button when the click arrives.
    Panel1->SetVisible(ToolButton11->Down());
}
