// The owner of components: a window or data module of the program that
// makes session components, database components and datasets and keeps
// them for its life. Sessions ask it for their siblings: an automatically
// named session must be the only session of its owner and hands its name to
// the owner's databases and datasets, also to those made after it.
//
// The owner keeps the list only; each component joins when it is made and
// leaves when it goes. Components that outlive their owner forget it.
#pragma once
#include <string>
#include <vector>

namespace korvel::components {

class TComponentOwner;
class TKORVELSession;

// A component that works in the session its SessionName names: database
// components and database-bound datasets.
class TSessionClient {
public:
    TSessionClient(const TSessionClient&) = delete;
    TSessionClient& operator=(const TSessionClient&) = delete;

    TComponentOwner* Owner() const { return owner_; }
    virtual const std::string& SessionName() const = 0;
    virtual void SetSessionName(const std::string& value) = 0;
    // An automatically named session of the owner takes in a component
    // joining the owner: by default the component takes the session's name.
    virtual void AdoptSession(TKORVELSession& session);

protected:
    explicit TSessionClient(TComponentOwner* owner) : owner_(owner) {}
    // Leaves the owner.
    virtual ~TSessionClient();
    // Joins the owner, when there is one; its automatically named session
    // adopts the component at once. The derived constructor calls it last,
    // when the component is whole.
    void JoinOwner();
    // Leaves the owner early, so that no session reaches a component that
    // is being destroyed.
    void LeaveOwner();

private:
    friend class TComponentOwner;
    TComponentOwner* owner_;
};

class TComponentOwner {
public:
    TComponentOwner() = default;
    // Components still here forget their owner.
    ~TComponentOwner();
    TComponentOwner(const TComponentOwner&) = delete;
    TComponentOwner& operator=(const TComponentOwner&) = delete;

    // In the order they joined.
    const std::vector<TKORVELSession*>& Sessions() const { return sessions_; }
    const std::vector<TSessionClient*>& Clients() const { return clients_; }

private:
    friend class TKORVELSession;
    friend class TSessionClient;
    void InsertSession(TKORVELSession& session) { sessions_.push_back(&session); }
    void RemoveSession(TKORVELSession& session);
    void InsertClient(TSessionClient& client);
    void RemoveClient(TSessionClient& client);

    std::vector<TKORVELSession*> sessions_;
    std::vector<TSessionClient*> clients_;
};

}  // namespace korvel::components
