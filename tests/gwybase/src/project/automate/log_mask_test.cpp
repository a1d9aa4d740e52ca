// Card and chip ids and key data in log lines.
#include <gtest/gtest.h>

#include "project/automate/log_mask.h"

namespace {

// MaskCardData stars all but the last four characters of GC, CI, Guestcard and ChipID values; a
// value of four or fewer characters is starred fully. KD and KeyData become "***" whatever their
// length, and empty values stay empty. GCX, an unclosed GC and text that is not XML are left as
// they are.
TEST(LogMask, IdsShowTheirLastFourCharactersAndKeyDataNothing)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<Flags><RM>101</RM><GC>GC-12345678</GC></Flags>", "<Flags><RM>101</RM><GC>*******5678</GC></Flags>"},
        {"<Flags><GC>1234</GC><CI>12</CI><GC/></Flags>", "<Flags><GC>****</GC><CI>**</CI><GC/></Flags>"},
        {"<P><Guestcard>ABCDEFGH</Guestcard><ChipID>0011223344</ChipID></P>",
         "<P><Guestcard>****EFGH</Guestcard><ChipID>******3344</ChipID></P>"},
        {"<A><KD>secret key</KD><KeyData>x</KeyData><KD></KD></A>", "<A><KD>***</KD><KeyData>***</KeyData><KD></KD></A>"},
        {"<A><GCX>12345678</GCX><GC>123456", "<A><GCX>12345678</GCX><GC>123456"},
        {"no xml at all", "no xml at all"},
    };
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(MaskCardData(text), masked) << text;
    // Eleven characters keep their last four: seven stars followed by "5678".
    EXPECT_EQ(MaskId("GC-12345678"), "*******5678");
    EXPECT_EQ(MaskId(""), "");
}

} // namespace
