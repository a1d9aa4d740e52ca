/*
 * Adapts a TInstance to two roles: the instance's posting slot and the host that a TPosPosting
 * queries. Activation calls go straight to the TPosPosting this object owns. The host getters ask
 * the instance afresh on each call, so they reflect its current stores. The instance builds this
 * object in CreatePostingObject and gets it back through GetPostingObject.
 */
#include "project/instance/instance_posting.h"

#include "project/dispatcher/dispatcher.h"
#include "project/instance/instance.h"
#include "project/postings/pos_posting.h"
#include "project/sqlite/sql/sql_interface_config.h"
#include "project/sqlite/sql/sql_pos.h"

// The POS store exists only if the instance already has a master database at this point; otherwise
// GetPOS returns null for this object's whole life.
TInstancePostingObject::TInstancePostingObject(TInstance& instance)
    : instance_(instance), pos_(instance.GetMasterDatabase() ? std::make_unique<TSQLPOS>(instance.GetMasterDatabase())
                                                             : nullptr),
      posting_(std::make_unique<TPosPosting>(*this))
{
}

TInstancePostingObject::~TInstancePostingObject() = default;

void TInstancePostingObject::Activate(bool keep) { posting_->Activate(keep); }

void TInstancePostingObject::Deactivate() { posting_->Deactivate(); }

bool TInstancePostingObject::IsActive() { return posting_->IsActive(); }

TSQLConfig* TInstancePostingObject::GetConfig() { return instance_.GetConfigStore(); }

TSQLBase* TInstancePostingObject::GetMasterDatabase() { return instance_.GetMasterDatabase(); }

TSQLInhouseState* TInstancePostingObject::GetInhouseState() { return instance_.GetInhouseStore(); }

TSQLGeneric* TInstancePostingObject::GetGeneric() { return instance_.GetGenericStore(); }

TMessages* TInstancePostingObject::GetMessages()
{
    TDispatcher* const dispatcher = instance_.GetFrameworkDispatcher();
    // Null when the instance has no framework dispatcher.
    return dispatcher ? dispatcher->GetMessages() : nullptr;
}

void TInstance::CreatePostingObject() { PosPosting = std::make_unique<TInstancePostingObject>(*this); }

TInstancePostingObject* TInstance::GetPostingObject() const
{
    // Null when PosPosting is empty or holds some other TInstancePosting type.
    return dynamic_cast<TInstancePostingObject*>(PosPosting.get());
}
