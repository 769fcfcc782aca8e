// The commands both list windows offer on their list (the main window's
// shopping list and the catalogue), in one table that each window binds: what
// a command runs on the list, its caption in a menu bar, on a toolbar and in
// the grid's pop-up, the toolbar's hint and its key. A window chooses where
// each command shows and names its own objects (and may word a hint its own
// way); what a command does, and the captions and keys it shows, come from
// here, so that the two lists cannot drift apart.
#pragma once

#include <QKeySequence>
#include <QString>

class QAction;

namespace marketly {

class TListGrid;

enum class TListCommand {
    kSort,
    kFilter,
    kClearFilter,
    kFind,
    kHideColumns,
    kDuplicate,
    kDelete,
    kSelectAll,
    kIncreaseQuantity,
    kDecreaseQuantity,
    kExport,
    kPrint,
};

// One command of the table. A caption is nullptr where the command has no
// such place in either window.
struct TListCommandDesign {
    TListCommand command;
    void (*run)(TListGrid& list);
    const char* menuCaption;    // in a menu bar, with its access key
    const char* buttonCaption;  // on a toolbar
    const char* hint;           // the toolbar button's tooltip and status-bar hint
    const char* popupCaption;   // in the grid's pop-up menu
    int key;                    // QKeyCombination::toCombined() of its key; 0 for none

    QKeySequence Shortcut() const { return key == 0 ? QKeySequence() : QKeySequence(key); }
    // The caption where the window shows the command as one action of its own:
    // the menu's, for a command without a menu entry the pop-up's.
    QString CommandCaption() const { return QString::fromLatin1(menuCaption ? menuCaption : popupCaption); }
};

const TListCommandDesign& ListCommandDesign(TListCommand command);

// Connects the action's trigger to the command on the list, for as long as
// both live. An error the command raises goes to the error box.
void BindListCommand(QAction& action, TListGrid& list, TListCommand command);

}  // namespace marketly
