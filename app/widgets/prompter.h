// Every message box and every file, font and colour dialog of the program
// goes through the one prompter. It records each text it shows, and a test
// can answer instead of a person: in scripted mode nothing appears on screen
// and each question takes the next answer queued for its kind (the cautious
// answer when none is queued: No, Cancel, no file, no font, no colour).
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace marketly {

class TPrompter {
public:
    enum class TAnswer { Ok, Cancel, Yes, No };
    enum class TKind { Information, Error, Question, OpenFile, SaveFile, Font, Color };

    struct TShown {
        TKind kind;
        QString title;
        QString text;
    };

    // Message boxes titled with the program's title "Marketly": an
    // information or an error with an OK button, a question with Yes and No.
    void Information(QWidget* parent, const QString& text);
    void Error(QWidget* parent, const QString& text);
    TAnswer Question(QWidget* parent, const QString& text);
    // The chosen file's name; empty when the dialog was cancelled. `filter`
    // is in the dialogs' own form, "Zip Files (*.zip)|*.zip", pairs of a
    // description and a mask joined by "|".
    QString OpenFileName(QWidget* parent, const QString& title, const QString& filter, const QString& folder);
    QString SaveFileName(QWidget* parent, const QString& title, const QString& filter, const QString& folder,
                         const QString& defaultSuffix);
    // The chosen file's name and the filter's pair chosen with it (0 for the
    // first); the suffix a typed name without one gets follows the chosen
    // pair. An empty name when the dialog was cancelled.
    struct TSaveChoice {
        QString fileName;
        int filterIndex = 0;
    };
    TSaveChoice SaveFile(QWidget* parent, const QString& title, const QString& filter, const QString& folder);
    std::optional<QFont> Font(QWidget* parent, const QFont& initial);
    std::optional<QColor> Color(QWidget* parent, const QColor& initial);

    // ---- For tests.
    void SetScripted(bool scripted) { scripted_ = scripted; }
    bool Scripted() const { return scripted_; }
    void QueueAnswer(TAnswer answer) { answers_.push_back(answer); }
    void QueueFileName(const QString& name) { fileNames_.push_back(name); }
    // The filter pair chosen with the next file SaveFile takes; the first when none is queued.
    void QueueFilterIndex(int index) { filterIndexes_.push_back(index); }
    void QueueFont(std::optional<QFont> font) { fonts_.push_back(std::move(font)); }
    void QueueColor(std::optional<QColor> color) { colors_.push_back(std::move(color)); }
    // Everything shown (or answered in scripted mode), oldest first.
    const std::vector<TShown>& Shown() const { return shown_; }
    // Forgets what was shown and the answers still queued.
    void Reset();

private:
    void Record(TKind kind, const QString& title, const QString& text);

    bool scripted_ = false;
    std::deque<TAnswer> answers_;
    std::deque<QString> fileNames_;
    std::deque<int> filterIndexes_;
    std::deque<std::optional<QFont>> fonts_;
    std::deque<std::optional<QColor>> colors_;
    std::vector<TShown> shown_;
};

// The program's prompter.
TPrompter& Prompter();

// A "description|mask|description|mask" filter as Qt's file dialogs take it:
// "Zip Files (*.zip)|*.zip" gives "Zip Files (*.zip)", the masks being in
// the descriptions; a description without them gets them appended.
QString DialogFilter(const QString& filter);

// The suffix of a filter's pair, from its first mask ("*.htm" gives "htm");
// empty for a pair that is not there or has no suffix.
QString FilterSuffix(const QString& filter, int index);

}  // namespace marketly
