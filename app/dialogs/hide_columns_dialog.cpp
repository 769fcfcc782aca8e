/*
 * Runs a modal check list in which a tick means a hidden column. Its rows are matched purely by
 * index to two parallel arrays, one with the captions and one with the keys. RunHideColumns asks
 * isHidden about each key, hands the answers to SetTicks, and after an accepted dialog reads them
 * back with Ticks for setHidden and the settings file. The dialog class itself touches neither
 * columns nor settings.
 */
#include "app/dialogs/hide_columns_dialog.h"

#include <QFrame>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/dialog_support.h"
#include "app/help/help_viewer.h"
#include "platform/settings/ini_file.h"

namespace marketly {

const std::array<const char*, 7> THideColumnsDialog::kItems = {"Aisle",    "Brand", "Category", "Discount",
                                                               "Per Unit", "Size",  "Store"};
// Must stay in step with kItems: index 4 is shown as "Per Unit" but keyed "Per". Reordering one
// array alone would tie ticks to the wrong columns.
const std::array<const char*, 7> THideColumnsDialog::kFields = {"Aisle", "Brand", "Category", "Discount",
                                                                "Per",   "Size",  "Store"};

THideColumnsDialog::THideColumnsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmHide"));
    setWindowTitle(QStringLiteral("Hide Columns"));

    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    list_ = new QListWidget(panel);
    list_->setObjectName(QStringLiteral("CheckListBox1"));
    // Giving the list as parent appends the item, so row i is kItems[i]; SetTicks and Ticks depend
    // on that.
    for (const char* text : kItems) {
        auto* item = new QListWidgetItem(QLatin1String(text), list_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // Needs the items in place, because the hint is taken from row 0. With a 20-pixel row and a
    // 1-pixel frame this gives 20 * 7 + 2 = 142, which fits all rows without scrolling.
    list_->setFixedHeight(list_->sizeHintForRow(0) * static_cast<int>(kItems.size()) +
                          2 * list_->frameWidth());
    auto* ok = new QPushButton(QStringLiteral("&OK"), panel);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* inside = new QVBoxLayout(panel);
    inside->addWidget(list_);
    inside->addWidget(ok, 0, Qt::AlignHCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    dialogs::MakeFixedDialog(*this);
    InstallHelpKey(this, kHelpHideColumns);
    dialogs::CentreOnScreen(*this);
}

void THideColumnsDialog::SetTicks(const std::array<bool, 7>& ticks) {
    for (size_t i = 0; i < ticks.size(); ++i) {
        list_->item(static_cast<int>(i))->setCheckState(ticks[i] ? Qt::Checked : Qt::Unchecked);
    }
}

std::array<bool, 7> THideColumnsDialog::Ticks() const {
    std::array<bool, 7> ticks{};
    for (size_t i = 0; i < ticks.size(); ++i) {
        ticks[i] = list_->item(static_cast<int>(i))->checkState() == Qt::Checked;
    }
    return ticks;
}

void RunHideColumns(QWidget* parent, const std::string& settingsFile, const char* section,
                    const std::function<bool(const char* field)>& isHidden,
                    const std::function<void(const char* field, bool hidden)>& setHidden) {
    const auto& fields = THideColumnsDialog::kFields;
    THideColumnsDialog dialog(parent);
    std::array<bool, fields.size()> ticks{};
    for (size_t i = 0; i < fields.size(); ++i) ticks[i] = isHidden(fields[i]);
    dialog.SetTicks(ticks);
    // Any result but OK leaves before the settings object is even made.
    if (dialog.exec() != QDialog::Accepted) return;
    ticks = dialog.Ticks();
    platform::TIniFile settings(settingsFile);
    for (size_t i = 0; i < fields.size(); ++i) {
        setHidden(fields[i], ticks[i]);
        settings.WriteBool(section, fields[i], ticks[i]);
    }
}

}  // namespace marketly
