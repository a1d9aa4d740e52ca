#include "generic/uuid/uuid.h"
#include "platform/regex.h"

#include <gtest/gtest.h>


TEST(XUuidTest, FromNameKnownValues)
{
    struct Case {
        xstring name;
        xstring uuid;
    };
    const Case cases[] = {
        {"abc", "45343830-4633-5630-8633-393043393044"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XUuid().FromName(c.name), c.uuid) << c.name;
}

TEST(XUuidTest, FromNameIsStableVersion5AndUpperCase)
{
    const platform::TRegex shape("^[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\z", 0);
    for (const xstring name : {"a", "C:/Programs/Interface/gwy.exe", "/opt/gwy/bin/gwy", "\xE4\xF6\xFC"}) {
        const xstring uuid = XUuid().FromName(name);
        EXPECT_TRUE(shape.Search(uuid)) << uuid;
        EXPECT_EQ(XUuid().FromName(name), uuid);
    }
    EXPECT_NE(XUuid().FromName("/opt/gwy/bin/gwy"), XUuid().FromName("/opt/gwy/bin/gwy2"));
}

TEST(XUuidTest, HashBytesAreHexCharacters)
{
    // Every hash byte is the code of a hexadecimal digit, so apart from the version nibble and
    // the variant bits the groups consist of 3x pairs and 4x pairs only.
    const xstring uuid = XUuid().FromName("installation");
    const platform::TRegex pairs("^[34][0-9A-F][34][0-9A-F][34][0-9A-F][34][0-9A-F]-[34][0-9A-F][34][0-9A-F]-5[0-9A-F][34][0-9A-F]-"
                           "[89AB][0-9A-F][34][0-9A-F]-([34][0-9A-F]){6}\\z", 0);
    EXPECT_TRUE(pairs.Search(uuid)) << uuid;
}
