/*
 * Puts messages, questions and file, font and colour choices to the user, or answers them from
 * queues when scripted. Each prompt is first recorded with its kind, title and text; a scripted
 * one then takes the front entry of its queue and opens no dialog. An exhausted queue gives the
 * answer of a cancelled dialog: No, an empty name or no value. Filters arrive as descriptions and
 * masks separated by bars, and two helpers turn them into Qt's filter form and into a default
 * suffix.
 */
#include "app/widgets/prompter.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QStringList>
#include <algorithm>

namespace marketly {

namespace {

const QString kTitle = QStringLiteral("Marketly");

template <typename T>
std::optional<T> Take(std::deque<T>& queue) {
    // An empty queue is a normal case: each caller supplies its own fallback through value_or.
    if (queue.empty()) return std::nullopt;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}

}  // namespace

void TPrompter::Record(TKind kind, const QString& title, const QString& text) {
    // Prompts are recorded in unscripted runs too, so the list grows until Reset.
    shown_.push_back({kind, title, text});
}

void TPrompter::Reset() {
    // Only the queues and the record are emptied; whether the prompter is scripted stays as it
    // was.
    answers_.clear();
    fileNames_.clear();
    filterIndexes_.clear();
    fonts_.clear();
    colors_.clear();
    shown_.clear();
}

void TPrompter::Information(QWidget* parent, const QString& text) {
    Record(TKind::Information, kTitle, text);
    if (!scripted_) QMessageBox::information(parent, kTitle, text, QMessageBox::Ok);
}

void TPrompter::Error(QWidget* parent, const QString& text) {
    Record(TKind::Error, kTitle, text);
    if (!scripted_) QMessageBox::critical(parent, kTitle, text, QMessageBox::Ok);
}

TPrompter::TAnswer TPrompter::Question(QWidget* parent, const QString& text) {
    Record(TKind::Question, kTitle, text);
    if (scripted_) return Take(answers_).value_or(TAnswer::No);
    const QMessageBox::StandardButton button =
        QMessageBox::question(parent, kTitle, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return button == QMessageBox::Yes ? TAnswer::Yes : TAnswer::No;
}

QString TPrompter::OpenFileName(QWidget* parent, const QString& title, const QString& filter,
                                const QString& folder) {
    Record(TKind::OpenFile, title, filter);
    // Opening and saving draw on the same queue, so names must be queued in the order the prompts
    // come.
    if (scripted_) return Take(fileNames_).value_or(QString());
    return QFileDialog::getOpenFileName(parent, title, folder, DialogFilter(filter));
}

QString TPrompter::SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                                const QString& folder, const QString& defaultSuffix) {
    Record(TKind::SaveFile, title, filter);
    if (scripted_) return Take(fileNames_).value_or(QString());
    // A dialog object is used because Qt's static save function has no parameter for a default
    // suffix.
    QFileDialog dialog(parent, title, folder, DialogFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

TPrompter::TSaveChoice TPrompter::SaveFile(QWidget* parent, const QString& title, const QString& filter,
                                           const QString& folder) {
    Record(TKind::SaveFile, title, filter);
    if (scripted_) {
        // Both queues give up an entry even when the name is empty and the choice is dropped,
        // which keeps later names and indexes paired. With names "" and "b.txt" and indexes 1 and
        // 2, the second call gets "b.txt" with 2.
        TSaveChoice choice{Take(fileNames_).value_or(QString()), Take(filterIndexes_).value_or(0)};
        if (choice.fileName.isEmpty()) return {};
        return choice;
    }
    QFileDialog dialog(parent, title, folder, DialogFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Entries keep the order of the filter's pairs, so a position in this list is also the index
    // FilterSuffix expects.
    const QStringList names = DialogFilter(filter).split(QStringLiteral(";;"));
    // The signal below comes only when a filter is picked, so the first filter's suffix is set
    // here.
    dialog.setDefaultSuffix(FilterSuffix(filter, 0));
    // A name typed without a suffix gets the one of the filter chosen when it is accepted.
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &names, &filter](const QString& name) {
            // A name not in the list gives -1, which is raised to 0, the first filter.
            dialog.setDefaultSuffix(
                FilterSuffix(filter, static_cast<int>(std::max<qsizetype>(0, names.indexOf(name)))));
        });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return {dialog.selectedFiles().constFirst(),
            static_cast<int>(std::max<qsizetype>(0, names.indexOf(dialog.selectedNameFilter())))};
}

std::optional<QFont> TPrompter::Font(QWidget* parent, const QFont& initial) {
    Record(TKind::Font, kTitle, initial.toString());
    // The queue holds optionals, so a test can queue an empty one to play a cancel between two
    // chosen fonts.
    if (scripted_) return Take(fonts_).value_or(std::nullopt);
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, initial, parent);
    // On cancel Qt returns the initial font, so only the flag tells a cancel from a choice.
    if (!ok) return std::nullopt;
    return font;
}

std::optional<QColor> TPrompter::Color(QWidget* parent, const QColor& initial) {
    Record(TKind::Color, kTitle, initial.name());
    if (scripted_) return Take(colors_).value_or(std::nullopt);
    const QColor color = QColorDialog::getColor(initial, parent);
    if (!color.isValid()) return std::nullopt;
    return color;
}

TPrompter& Prompter() {
    // Created on first use and shared by all callers, so queued answers and the record last from
    // one call to the next.
    static TPrompter prompter;
    return prompter;
}

QString DialogFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    // Parts are taken in pairs: "Text|*.txt;*.log|All (*.*)|*.*" becomes "Text (*.txt *.log);;All
    // (*.*)". The second description already shows its mask, so it is not added again.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString masks = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        entries << (description.contains(masks) ? description : description + " (" + masks + ")");
    }
    // A last part without a mask is passed on as it stands; the empty one left by a closing bar is
    // dropped.
    if (parts.size() % 2 == 1 && !parts.back().isEmpty()) entries << parts.back();
    return entries.join(QStringLiteral(";;"));
}

QString FilterSuffix(const QString& filter, int index) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Masks stand at odd places: index 0 reads part 1, index 1 reads part 3.
    const qsizetype at = 2 * static_cast<qsizetype>(index) + 1;
    if (index < 0 || at >= parts.size()) return {};
    const QString mask = parts[at].section(QLatin1Char(';'), 0, 0).trimmed();
    const qsizetype dot = mask.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    const QString suffix = mask.mid(dot + 1);
    // Only the first mask counts, from its last dot: "*.txt;*.log" gives "txt", while "*.*" gives
    // no suffix because a wildcard cannot end a file name.
    return suffix.contains(QLatin1Char('*')) || suffix.contains(QLatin1Char('?')) ? QString() : suffix;
}

}  // namespace marketly
