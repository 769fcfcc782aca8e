// The transaction of one command: its changes stay when it is committed and
// go when its scope is left without a commit; a rollback that fails is
// reported through the exception handler and never replaces the error that
// left the scope.
#include "app/data/scoped_transaction.h"

#include <gtest/gtest.h>

#include "platform/base/exception_handler.h"
#include "platform/base/exceptions.h"
#include "tests/app/data/pantry_fixture.h"

namespace marketly {
namespace {

class ScopedTransactionTest : public PantryFixture {
protected:
    void SetUp() override {
        PantryFixture::SetUp();
        Connect();
        previous_ = platform::SetExceptionHandler([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reported_.push_back(e.what());
            }
        });
    }
    void TearDown() override {
        platform::SetExceptionHandler(previous_);
        PantryFixture::TearDown();
    }
    std::vector<std::string> Products() {
        std::vector<std::string> names;
        ForEachRow("SELECT Product FROM product",
                   [&](platform::TDataSet& row) { names.push_back(row.FieldByName("Product").AsString()); });
        return names;
    }

    std::vector<std::string> reported_;
    platform::TExceptionHandler previous_;
};

TEST_F(ScopedTransactionTest, ChangesStayWhenCommittedAndGoWhenTheScopeIsLeftWithoutACommit) {
    {
        TScopedTransaction transaction(Database(), {"product"});
        Database().RunSQL("INSERT INTO product (ProductID, Product) VALUES ('P1', 'Milk')");
        transaction.Commit();
    }
    EXPECT_THROW(
        {
            TScopedTransaction transaction(Database(), {"product"});
            Database().RunSQL("INSERT INTO product (ProductID, Product) VALUES ('P2', 'Bread')");
            throw platform::Exception("stopped part-way");
        },
        platform::Exception);
    {
        TScopedTransaction transaction(Database());
        Database().RunSQL("DELETE FROM product");
    }
    EXPECT_EQ(Products(), std::vector<std::string>{"Milk"});
    EXPECT_FALSE(Database().InTransaction());
    EXPECT_TRUE(reported_.empty());
}

TEST_F(ScopedTransactionTest, AFailedRollbackIsReportedAndTheErrorLeavingTheScopeGoesOn) {
    for (const bool raising : {true, false}) {
        SCOPED_TRACE(raising);
        reported_.clear();
        std::string caught;
        try {
            TScopedTransaction transaction(Database(), {"product"});
            // The transaction ends behind the guard's back: its rollback finds none.
            Database().Rollback();
            if (raising) throw platform::Exception("the command's own error");
        } catch (const platform::Exception& error) {
            caught = error.what();
        }
        EXPECT_EQ(caught, raising ? "the command's own error" : "");
        ASSERT_EQ(reported_.size(), 1u);
        EXPECT_NE(reported_[0].find("has no active transaction"), std::string::npos) << reported_[0];
    }
}

}  // namespace
}  // namespace marketly
