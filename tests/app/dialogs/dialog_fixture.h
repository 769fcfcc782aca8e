// A data folder of the program for the tests of the modal windows, with
// pinned regional settings, the scripted prompter emptied, the shared run
// values at their start, and helpers that read the tables as text lines and
// act on a modal window once it runs.
#pragma once

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/shared_list_settings.h"
#include "app/widgets/prompter.h"
#include "tests/app/data/pantry_fixture.h"

namespace marketly {

inline std::string ReadWholeFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file of a folder tree with its content, for byte-for-byte comparisons.
inline std::map<std::string, std::string> FolderContents(const std::string& root) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            contents[std::filesystem::relative(entry.path(), root).string()] = ReadWholeFile(entry.path());
        }
    }
    return contents;
}

// Runs `action` on the modal window as soon as one is shown (after the
// test called exec on it, directly or through a command).
inline void WhenModal(std::function<void(QWidget&)> action) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        timer->stop();
        timer->deleteLater();
        action(*modal);
    });
    timer->start();
}

class DialogFixture : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Prompter().Reset();
        SharedListSettings() = TSharedListSettings();
        PinUsFormatSettings();
    }
    // The rows of a SELECT as text lines (fields joined by tabs, null \N).
    std::vector<std::string> Lines(const std::string& select) { return RunStatement(Directory(), select); }
    // The texts the prompter showed, oldest first.
    std::vector<std::string> Shown() const {
        std::vector<std::string> texts;
        for (const TPrompter::TShown& shown : Prompter().Shown()) texts.push_back(shown.text.toStdString());
        return texts;
    }
};

}  // namespace marketly

// QString values in test messages as their text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
