/*
 * Base protocol handler. It keeps a copy of the context and its width and height in a state
 * object. Input passes each non-empty chunk unchanged to the callback, when one is set.
 */
#include "project/admin/console/protocol.h"

TProtocolHandler::TProtocolHandler(const TProtocolContext& context) : State(std::make_unique<TProtocolState>())
{
    State->Context = context;
    State->Width = context.Width;
    State->Height = context.Height;
}

TProtocolHandler::~TProtocolHandler() = default;

void TProtocolHandler::Input(const char* data, uint32_t length)
{
    if (State->Context.Callback && length > 0)
        State->Context.Callback->OnData(data, length);
}

int TProtocolHandler::GetWidth() const { return State->Width; }

int TProtocolHandler::GetHeight() const { return State->Height; }
