// A data folder with the program's tables for the import tests, the regional
// settings pinned, a scripted prompter, and the import wizard driven as a
// person would: a file named, Next, the grids changed, Finish.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <memory>
#include <string>
#include <vector>

#include "app/core/shared_list_settings.h"
#include "app/import/import_wizard.h"
#include "app/widgets/prompter.h"
#include "platform/locale/format_settings.h"
#include "tests/app/data/pantry_fixture.h"
#include "tests/app/transfer/transfer_fixture.h"
#include "tests/tools/result_text.h"

namespace marketly {

class ImportFixture : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Prompter().Reset();
        platform::TFormatSettings settings = platform::FormatSettings();
        settings.DecimalSeparator = '.';
        settings.ThousandSeparator = ',';
        pinned_ = std::make_unique<platform::TScopedFormatSettings>(settings);
        Connect();
    }
    void TearDown() override {
        wizard_.reset();
        PantryFixture::TearDown();
    }

    std::string File(const std::string& name, const std::string& content) {
        const std::string path = folder_.Path() + "/" + name;
        WriteFile(path, content);
        return path;
    }
    // A wizard on the file (none: typed rows), on its second page.
    TImportWizard& OpenOn(const std::string& fileName) {
        wizard_ = std::make_unique<TImportWizard>(Database());
        wizard_->show();
        wizard_->findChild<QLineEdit*>("edtFileName")->setText(QString::fromStdString(fileName));
        wizard_->next();
        EXPECT_EQ(wizard_->currentId(), TImportWizard::kDataPage);
        return *wizard_;
    }
    // The texts the prompter showed, oldest first.
    std::vector<std::string> Shown() const {
        std::vector<std::string> texts;
        for (const TPrompter::TShown& shown : Prompter().Shown()) texts.push_back(shown.text.toStdString());
        return texts;
    }
    std::vector<std::string> Query(const std::string& sql) { return RunStatement(Directory(), sql); }
    static std::vector<std::string> HeaderRow(const TImportGrid& grid) { return grid.Row(0); }

    std::unique_ptr<TImportWizard> wizard_;
};

}  // namespace marketly
