/*
 * Links clients to their owner in both directions: joining lists the client and lets automatically
 * named sessions adopt it, and whichever side goes first clears the other's pointer to it.
 */
#include "engine/components/session/component_owner.h"

#include <algorithm>

#include "engine/components/session/korvel_session.h"

namespace korvel::components {

TSessionClient::~TSessionClient() { LeaveOwner(); }

void TSessionClient::LeaveOwner() {
    if (owner_ != nullptr) owner_->RemoveClient(*this);
    // The base destructor calls this again after an early leave; the null makes that second call
    // do nothing.
    owner_ = nullptr;
}

void TSessionClient::JoinOwner() {
    if (owner_ != nullptr) owner_->InsertClient(*this);
}

void TSessionClient::AdoptSession(TKORVELSession& session) { SetSessionName(session.SessionName()); }

TComponentOwner::~TComponentOwner() {
    for (TSessionClient* client : clients_) client->owner_ = nullptr;
    for (TKORVELSession* session : sessions_) session->owner_ = nullptr;
}

void TComponentOwner::RemoveSession(TKORVELSession& session) { std::erase(sessions_, &session); }

void TComponentOwner::InsertClient(TSessionClient& client) {
    // Listed before the adoption below, so a handler it runs already finds the client in
    // Clients().
    clients_.push_back(&client);
    // A copy: adopting may not change the list, but a handler could.
    const std::vector<TKORVELSession*> sessions = sessions_;
    for (TKORVELSession* session : sessions) {
        if (session->AutoSessionName()) client.AdoptSession(*session);
    }
}

// Matches by address; the remaining clients keep their joining order.
void TComponentOwner::RemoveClient(TSessionClient& client) { std::erase(clients_, &client); }

}  // namespace korvel::components
