#pragma once
// The output of a console session: TTelnetConsole writes ANSI sequences to the connection,
// THtmlConsole collects text with colour markers for the web interface.
#include <cstdint>
#include <memory>

#include "generic/string/xstring.h"

class TConnectionSend;

namespace colour {

// Colours of the 256-colour palette; 0 leaves the colour unchanged.
constexpr uint8_t None = 0;
constexpr uint8_t Grey = 7;
constexpr uint8_t White = 15;
constexpr uint8_t Green = 82;
constexpr uint8_t Prompt = 117;
constexpr uint8_t Amber = 178;
constexpr uint8_t Red = 196;
constexpr uint8_t Heading = 208;
constexpr uint8_t Login = 255;

} // namespace colour

// Colour of each log level 0 to 8.
constexpr uint8_t LevelColours[9] = {196, 196, 196, 196, 178, 82, 15, 117, 15};

namespace console_code {

constexpr int ClearScreen = 1000;
constexpr int ShowCursor = 1002;
constexpr int HideCursor = 1003;

} // namespace console_code

class TVirtualConsole {
public:
    TVirtualConsole() = default;
    TVirtualConsole(const TVirtualConsole&) = delete;
    TVirtualConsole& operator=(const TVirtualConsole&) = delete;
    virtual ~TVirtualConsole() = default;

    virtual void Control(int /*code*/) {}
    virtual void Write(const xstring& text, uint8_t colour);
    virtual void Flush() {}
    virtual void Clear();
    virtual xstring GetText() const;
    virtual void SetWindowSize(int /*columns*/, int /*rows*/) {}
    virtual xstring ColourCode(uint8_t /*colour*/) const { return {}; }

protected:
    xstring Buffer;
};

class TTelnetConsole : public TVirtualConsole {
public:
    explicit TTelnetConsole(std::shared_ptr<TConnectionSend> connection) : Connection(std::move(connection)) {}

    // Clear screen, show and hide the cursor; sent at once, not through the buffer.
    void Control(int code) override;
    void Write(const xstring& text, uint8_t colour) override;
    void Flush() override;
    void SetWindowSize(int columns, int rows) override;
    xstring ColourCode(uint8_t colour) const override;

private:
    void SendNow(const xstring& text);

    const std::shared_ptr<TConnectionSend> Connection;
};

// Output for the web interface. Text is escaped for HTML; colour markers ("<!--N-->") stay.
class THtmlConsole : public TVirtualConsole {
public:
    THtmlConsole() = default;

    void Write(const xstring& text, uint8_t colour) override;
    xstring ColourCode(uint8_t colour) const override;
};

// The text with &, <, >, " and ' escaped, except well-formed colour markers.
xstring EscapeHtmlText(const xstring& text);
