/*
 * Opens and closes a connection and checks the order of its hooks, events and client notices. Each
 * of them appends a word to one shared log, so a single string comparison proves both the order
 * and the number of calls.
 */
#include "platform/data/custom_connection.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

class TTestConnection : public TCustomConnection {
public:
    std::string log;

protected:
    bool GetConnected() const override { return connected_; }
    void DoConnect() override {
        log += "connect ";
        connected_ = true;
    }
    void DoDisconnect() override {
        log += "disconnect ";
        connected_ = false;
    }

private:
    bool connected_ = false;
};

TEST(ConnectionTest, ConnectsOnceAndTellsItsClients) {
    TTestConnection connection;
    connection.BeforeConnect = [](TCustomConnection& c) {
        static_cast<TTestConnection&>(c).log += "before ";
    };
    connection.AfterDisconnect = [](TCustomConnection& c) {
        static_cast<TTestConnection&>(c).log += "after ";
    };
    auto* client = reinterpret_cast<TDataSet*>(0x10);  // only compared, never used
    connection.RegisterClient(client, [](TCustomConnection& c, bool connecting) {
        static_cast<TTestConnection&>(c).log += connecting ? "up " : "down ";
    });
    // Registering the same client again adds no entry, and the first callback stays in force, as
    // "up" and "down" in the log show.
    connection.RegisterClient(client);
    EXPECT_EQ(connection.DataSetCount(), 1);
    EXPECT_EQ(connection.DataSets(0), client);

    connection.Open();
    connection.Open();
    connection.Close();
    // The second Open adds nothing. The client hears "down" before DoDisconnect runs, while the
    // connection still reports itself connected.
    EXPECT_EQ(connection.log, "before connect up down disconnect after ");
    connection.UnRegisterClient(client);
    EXPECT_EQ(connection.DataSetCount(), 0);
}

}  // namespace
}  // namespace platform
