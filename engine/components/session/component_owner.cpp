#include "engine/components/session/component_owner.h"

#include <algorithm>

#include "engine/components/session/korvel_session.h"

namespace korvel::components {

TSessionClient::~TSessionClient() {
    if (owner_ != nullptr) owner_->RemoveClient(*this);
}

void TSessionClient::JoinOwner() {
    if (owner_ != nullptr) owner_->InsertClient(*this);
}

void TSessionClient::AdoptSession(TKORVELSession& session) { SetSessionName(session.SessionName()); }

void TComponentOwner::RemoveSession(TKORVELSession& session) { std::erase(sessions_, &session); }

void TComponentOwner::InsertClient(TSessionClient& client) {
    clients_.push_back(&client);
    // A copy: adopting may not change the list, but a handler could.
    const std::vector<TKORVELSession*> sessions = sessions_;
    for (TKORVELSession* session : sessions) {
        if (session->AutoSessionName()) client.AdoptSession(*session);
    }
}

void TComponentOwner::RemoveClient(TSessionClient& client) { std::erase(clients_, &client); }

}  // namespace korvel::components
