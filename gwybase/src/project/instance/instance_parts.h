#pragma once
// What the instance uses of the objects that the dispatcher, the PMS link, the posting
// engine and the web interface provide, and the idle objects that stand in until they do.
#include <cstdint>

// The project's dispatcher.
class TInstanceDispatcher {
public:
    virtual ~TInstanceDispatcher() = default;
    // Stops all automates and worker threads; nothing when not running.
    virtual void Shutdown() = 0;
    // Running mark or communication worker still present.
    virtual bool IsRunning() const = 0;
};

// The link to the PMS.
class TInstanceLink {
public:
    virtual ~TInstanceLink() = default;
    // Stops, re-reads the settings and starts again; true when the link started.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Reads the settings only (the interface stays deactivated).
    virtual void ReadConfig() = 0;
};

// The posting object.
class TInstancePosting {
public:
    virtual ~TInstancePosting() = default;
    // keep false: remakes its store on the current connection; true keeps it.
    virtual void Activate(bool keep) = 0;
    virtual void Deactivate() = 0;
    virtual bool IsActive() = 0;
};

// The web interface.
class TInstanceGui {
public:
    virtual ~TInstanceGui() = default;
    virtual void Initialize() = 0;
    virtual void Shutdown() = 0;
    // Sends an event to every connected browser.
    virtual void NotifyTrigger(uint32_t code, uint32_t data) = 0;
};

// Stand-ins: a dispatcher without automates, a link that never starts, a web interface
// without browsers.
class TIdleDispatcher : public TInstanceDispatcher {
public:
    void Shutdown() override {}
    bool IsRunning() const override { return false; }
};

class TIdleLink : public TInstanceLink {
public:
    bool Start() override { return false; }
    void Stop() override {}
    void ReadConfig() override {}
};

class TIdleGui : public TInstanceGui {
public:
    void Initialize() override {}
    void Shutdown() override {}
    void NotifyTrigger(uint32_t, uint32_t) override {}
};
