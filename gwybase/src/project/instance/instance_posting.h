#pragma once
// The posting object as the instance owns it: the posting object itself, the instance as
// its host, and the POS store the posting automates read.
#include <memory>

#include "project/instance/instance_parts.h"
#include "project/postings/posting_host.h"

class TInstance;
class TPosPosting;
class TSQLPOS;

class TInstancePostingObject : public TInstancePosting, public TPosPostingHost {
public:
    // Activates itself when the database is open.
    explicit TInstancePostingObject(TInstance& instance);
    ~TInstancePostingObject() override;
    TInstancePostingObject(const TInstancePostingObject&) = delete;
    TInstancePostingObject& operator=(const TInstancePostingObject&) = delete;

    void Activate(bool keep) override;
    void Deactivate() override;
    bool IsActive() override;

    TPosPosting& GetPosting() { return *posting_; }
    // Shares the master connection; its statements fail while that is closed.
    TSQLPOS* GetPOS() { return pos_.get(); }

    TSQLConfig* GetConfig() override;
    TSQLBase* GetMasterDatabase() override;
    TSQLInhouseState* GetInhouseState() override;
    TSQLGeneric* GetGeneric() override;
    TMessages* GetMessages() override;

private:
    TInstance& instance_;
    std::unique_ptr<TSQLPOS> pos_;
    // Last: it reads the host while it is made.
    std::unique_ptr<TPosPosting> posting_;
};
