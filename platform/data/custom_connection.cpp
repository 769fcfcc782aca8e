/*
 * Switches a connection on and off and keeps the list of datasets to be told. SetConnected does
 * nothing unless the value differs from GetConnected; otherwise it runs the before handler, the
 * subclass's step and the after handler, with SendConnectEvent in between. An exception from one
 * step skips those after it.
 */
#include "platform/data/custom_connection.h"

#include <algorithm>

namespace platform {

void TCustomConnection::SetConnected(bool value) {
    if (value == GetConnected()) return;
    if (value) {
        if (BeforeConnect) BeforeConnect(*this);
        DoConnect();
        SendConnectEvent(true);
        if (AfterConnect) AfterConnect(*this);
    } else {
        if (BeforeDisconnect) BeforeDisconnect(*this);
        // Clients are told while the connection is still up, so they can finish work that needs it
        // before DoDisconnect.
        SendConnectEvent(false);
        DoDisconnect();
        if (AfterDisconnect) AfterDisconnect(*this);
    }
}

void TCustomConnection::RegisterClient(TDataSet* client, TConnectChangeEvent event) {
    const auto known = std::find_if(clients_.begin(), clients_.end(),
                                    [client](const TClient& c) { return c.dataSet == client; });
    if (known != clients_.end()) return;
    clients_.push_back({client, std::move(event)});
}

void TCustomConnection::UnRegisterClient(TDataSet* client) {
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [client](const TClient& c) { return c.dataSet == client; }),
                   clients_.end());
}

void TCustomConnection::SendConnectEvent(bool connecting) {
    // A client may unregister itself while it is told.
    const std::vector<TClient> clients = clients_;
    for (const TClient& client : clients) {
        if (client.event) client.event(*this, connecting);
    }
}

}  // namespace platform
