/*
 * Checks a table model that shows a dataset's visible fields as columns and its records as rows,
 * and a grid that paints from that model. Each test builds shop rows, connects them through a data
 * source and opens the dataset, then compares cells, headers, row counts and the current row with
 * known values or with the dataset's own texts. Two tests watch FetchCount across painting, one
 * with a dataset read by pages and one that is loaded beforehand. The dataset is declared first in
 * each test, so it outlives the source, model and grid that point to it.
 */
#include "app/widgets/dataset_model.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "app/widgets/data_grid.h"
#include "app/widgets/qt_text.h"
#include "shop_rows.h"

namespace marketly::test {
namespace {

using namespace platform;

std::vector<std::string> Labels(const TDataSetModel& model) {
    std::vector<std::string> labels;
    for (int c = 0; c < model.columnCount(); ++c)
        labels.push_back(FromQt(model.headerData(c, Qt::Horizontal).toString()));
    return labels;
}

// Rows and texts equal the dataset's whether the model reads pages or the whole dataset.
template <typename D>
void ExpectModelShowsTheDataSet() {
    auto data = MakeShopList<D>(FiveEntries());
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    // The dataset moves before the model is built, so CurrentRow of 2 below shows that a new model
    // picks up a position it was never notified of.
    data->MoveBy(2);
    TDataSetModel model(&source);

    EXPECT_EQ(Labels(model),
              (std::vector<std::string>{"ShopID", "Store", "Product", "Price", "Qty", "Total"}));
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.CurrentRow(), 2);
    // The dataset's own texts, record by record.
    std::vector<std::vector<std::string>> expected;
    // Walking to Eof moves the shared cursor, so CurrentRow has to be checked before this loop.
    // The cells are then compared with the cursor left at the end.
    for (data->First(); !data->Eof(); data->Next()) {
        std::vector<std::string> texts;
        // Looked up by field name, not label: Quantity is headed Qty. The order must match the
        // columns, because the texts are compared by position.
        for (const char* name : {"ShopID", "Store", "Product", "Price", "Quantity", "Total"})
            texts.push_back(data->FieldByName(name).DisplayText());
        expected.push_back(texts);
    }
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 6; ++column) {
            SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
            EXPECT_EQ(FromQt(model.data(model.index(row, column)).toString()),
                      expected[static_cast<size_t>(row)][static_cast<size_t>(column)]);
        }
    }
    // The loop only compares the model with DisplayText; these fixed texts also pin the money
    // format itself.
    EXPECT_EQ(FromQt(model.data(model.index(1, 3)).toString()), "$2.50");
    EXPECT_EQ(FromQt(model.data(model.index(1, 5)).toString()), "$2.50");
    EXPECT_EQ(FromQt(model.data(model.index(4, 5)).toString()), "$9.90");
    // Texts left, numbers and calculated fields right.
    auto horizontal = [&](int column) {
        // The role may combine horizontal and vertical flags; the mask leaves only the horizontal
        // part to compare.
        return model.data(model.index(0, column), Qt::TextAlignmentRole).value<Qt::Alignment>() &
               Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(horizontal(1), Qt::AlignLeft);
    EXPECT_EQ(horizontal(3), Qt::AlignRight);
    EXPECT_EQ(horizontal(5), Qt::AlignRight);
}

TEST(DataSetModelTest, ShowsVisibleFieldsWithLabelsAndDisplayTexts) {
    {
        SCOPED_TRACE("sequenced");
        ExpectModelShowsTheDataSet<TVectorDataSet>();
    }
    {
        SCOPED_TRACE("not sequenced");
        ExpectModelShowsTheDataSet<TUnsequencedDataSet>();
    }
}

TEST(DataSetModelTest, FollowsEditsInsertsDeletesAndLayout) {
    auto data = MakeShopList(FiveEntries());
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    TDataSetModel model(&source);

    data->MoveBy(1);
    data->Edit();
    data->FieldByName("Price").SetAsFloat(3.0);
    // The row of the record under edit shows the new value and its calculated total at once.
    EXPECT_EQ(FromQt(model.data(model.index(1, 3)).toString()), "$3.00");
    EXPECT_EQ(FromQt(model.data(model.index(1, 5)).toString()), "$3.00");
    data->Post();
    EXPECT_EQ(FromQt(model.data(model.index(1, 3)).toString()), "$3.00");

    // Values go in column order, without the calculated Total. The new record becomes the current
    // one, at zero-based row 5.
    data->AppendRecord({"A6", "SA", "Alma", "Tea", 2.0, 1});
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.CurrentRow(), 5);
    EXPECT_EQ(FromQt(model.data(model.index(5, 2)).toString()), "Tea");

    // With the first record deleted, A2 moves up into row 0 and becomes current, so the row number
    // stays 0 although the record differs.
    data->First();
    data->Delete();
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(FromQt(model.data(model.index(0, 0)).toString()), "A2");
    EXPECT_EQ(model.CurrentRow(), 0);

    // Hiding Store shifts the later columns left by one, so Price is at index 2 for the label
    // check below.
    data->FieldByName("Store").SetVisible(false);
    EXPECT_EQ(Labels(model), (std::vector<std::string>{"ShopID", "Product", "Price", "Qty", "Total"}));
    data->FieldByName("Price").SetDisplayLabel("Cost");
    EXPECT_EQ(Labels(model)[2], "Cost");

    data->Close();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}

// A grid over 20,000 records: painting the first page and the last one reads pages, not the
// dataset; the current record stays where it was.
TEST(DataSetModelTest, SequencedDataSetIsReadByThePagesPainted) {
    auto data = MakeLongShopList(20000);
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    TDataGrid grid(&source);
    grid.resize(600, 400);
    grid.show();
    // Taken after the grid is shown, so the cost of opening does not count. Both paints and the
    // cell read below must together stay under 2000 fetches, a tenth of the records.
    const int64_t opened = data->FetchCount();
    grid.grab();
    grid.scrollToBottom();
    grid.grab();
    EXPECT_EQ(FromQt(grid.Model().data(grid.Model().index(19999, 0)).toString()), "K20000");
    EXPECT_LT(data->FetchCount() - opened, 2000);
    EXPECT_EQ(data->FieldByName("ShopID").AsString(), "K00001");
    EXPECT_EQ(grid.currentIndex().row(), 0);
}

TEST(DataSetModelTest, UnsequencedDataSetIsNotTouchedWhilePainting) {
    auto data = MakeLongShopList<TUnsequencedDataSet>(500);
    TDataSource source;
    source.SetDataSet(data.get());
    data->Open();
    TDataGrid grid(&source);
    grid.resize(600, 400);
    grid.show();
    ASSERT_EQ(grid.Model().rowCount(), 500);
    // Loading all 500 records falls before this mark. The paints may add nothing, hence a test for
    // equality rather than a limit.
    const int64_t loaded = data->FetchCount();
    grid.grab();
    grid.scrollToBottom();
    grid.grab();
    EXPECT_EQ(data->FetchCount(), loaded);
    EXPECT_EQ(FromQt(grid.Model().data(grid.Model().index(499, 2)).toString()), "Item 500");
}

}  // namespace
}  // namespace marketly::test
