#pragma once
// What the posting object needs of the interface instance. Every getter may give null
// while the instance has no such object.
class TMessages;
class TSQLBase;
class TSQLConfig;
class TSQLGeneric;
class TSQLInhouseState;

class TPosPostingHost {
public:
    virtual ~TPosPostingHost() = default;

    virtual TSQLConfig* GetConfig() = 0;
    // The master database object; its connection may be closed.
    virtual TSQLBase* GetMasterDatabase() = 0;
    virtual TSQLInhouseState* GetInhouseState() = 0;
    virtual TSQLGeneric* GetGeneric() = 0;
    // The dispatcher's message queue.
    virtual TMessages* GetMessages() = 0;
};
