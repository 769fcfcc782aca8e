// A connection: something datasets open through (a database), with its
// connected state and the list of datasets that use it. Subclasses connect
// and disconnect in DoConnect and DoDisconnect and tell whether they are
// connected in GetConnected.
#pragma once

#include <functional>
#include <vector>

namespace platform {

class TDataSet;

class TCustomConnection {
public:
    using TNotifyEvent = std::function<void(TCustomConnection&)>;
    // Told with true after a connect and with false before a disconnect.
    using TConnectChangeEvent = std::function<void(TCustomConnection&, bool connecting)>;

    virtual ~TCustomConnection() = default;
    TCustomConnection(const TCustomConnection&) = delete;
    TCustomConnection& operator=(const TCustomConnection&) = delete;

    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    bool Connected() const { return GetConnected(); }
    // Runs BeforeConnect, DoConnect, AfterConnect (and the same for disconnecting) when the value
    // differs; clients registered with an event hear of it.
    void SetConnected(bool value);

    // Registers a dataset that uses the connection (once; a second registration changes nothing).
    void RegisterClient(TDataSet* client, TConnectChangeEvent event = nullptr);
    void UnRegisterClient(TDataSet* client);
    int DataSetCount() const { return static_cast<int>(clients_.size()); }
    TDataSet* DataSets(int index) const { return clients_.at(static_cast<size_t>(index)).dataSet; }

    TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

protected:
    TCustomConnection() = default;
    virtual bool GetConnected() const = 0;
    virtual void DoConnect() = 0;
    virtual void DoDisconnect() = 0;

private:
    struct TClient {
        TDataSet* dataSet;
        TConnectChangeEvent event;
    };
    void SendConnectEvent(bool connecting);

    std::vector<TClient> clients_;
};

}  // namespace platform
