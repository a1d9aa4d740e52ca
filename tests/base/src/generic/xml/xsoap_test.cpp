/*
 * Tests XSOAP, which parses SOAP envelope text and answers questions about it: the namespace
 * prefix and body path taken from the root, which element counts as the called method, navigation
 * and reads among child elements, serialization by numeric style, and writing and reading faults.
 * Most tests build their input with Envelope so only the prefix and body content vary. Str styles
 * 0 and 1 are checked for output and for the messages they print to standard error, captured with
 * gtest's internal stderr capture. Invalid or unprefixed documents are checked to give empty or
 * false results rather than failing.
 */
#include "generic/xml/xsoap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string Namespace = "http://schemas.xmlsoap.org/soap/envelope/";

// Builds an XML declaration, a CRLF, then a prefix:Envelope that binds the prefix to Namespace and
// wraps body in prefix:Body; for prefix "s" and body "<Call/>" the tail reads
// "<s:Body><Call/></s:Body></s:Envelope>".
std::string Envelope(const std::string& prefix, const std::string& body)
{
    return "<?xml version=\"1.0\"?>\r\n<" + prefix + ":Envelope xmlns:" + prefix + "=\"" + Namespace + "\">\r\n<" +
           prefix + ":Body>" + body + "</" + prefix + ":Body></" + prefix + ":Envelope>";
}

TEST(XSOAPPaths, PrefixComesFromTheRoot)
{
    for (const std::string prefix : {"SOAP-ENV", "soap", "s"}) {
        const XSOAP soap(Envelope(prefix, "<Call/>"), true);
        EXPECT_EQ(soap.GetPrefix(), prefix);
        // The body path is the root and body element names, each followed by a backslash, e.g.
        // "s:Envelope\s:Body\".
        EXPECT_EQ(soap.GetBodyPath(), prefix + ":Envelope\\" + prefix + ":Body\\");
    }
    // A root name with no colon yields the whole name as prefix, and empty text yields an empty
    // prefix.
    EXPECT_EQ(XSOAP("<Envelope/>", true).GetPrefix(), "Envelope");
    EXPECT_EQ(XSOAP("", true).GetPrefix(), "");
}

TEST(XSOAPMethod, PrefixedCallElementStepsIntoItsFirstChild)
{
    XSOAP soap(Envelope("soap", "<m:GetRoom xmlns:m=\"urn:x\"><Room>12</Room><Id>4</Id></m:GetRoom>"), true);
    // A prefixed call element makes SelectMethod step to its first child, so Room becomes current;
    // Str(1) prints only that node and leaves it current.
    ASSERT_TRUE(soap.SelectMethod());
    EXPECT_EQ(soap.GetCurrentName(), "Room");
    EXPECT_EQ(soap.Str(1), "<Room>12</Room>");
    EXPECT_EQ(soap.GetCurrentName(), "Room");
}

TEST(XSOAPMethod, PlainCallElementIsSelectedItself)
{
    XSOAP soap(Envelope("SOAP-ENV", "<GetRoom><Room>12</Room><Sub><Id>4</Id></Sub></GetRoom>"), true);
    ASSERT_TRUE(soap.SelectMethod());
    EXPECT_EQ(soap.GetCurrentName(), "GetRoom");
    // GetCurrentAttr reads the text of a child element of the current node, matches the name
    // case-sensitively, and takes the first child for nullptr.
    EXPECT_EQ(soap.GetCurrentAttr("Room"), "12");
    EXPECT_EQ(soap.GetCurrentAttr("room"), "");
    EXPECT_EQ(soap.GetCurrentAttr(nullptr), "12");
    EXPECT_EQ(soap.Str(1), "<GetRoom><Room>12</Room><Sub><Id>4</Id></Sub></GetRoom>");
    // A failed SelectChild leaves the current node where it was.
    EXPECT_FALSE(soap.SelectChild("sub"));
    EXPECT_EQ(soap.GetCurrentName(), "GetRoom");
    ASSERT_TRUE(soap.SelectChild("Sub"));
    EXPECT_EQ(soap.GetCurrentAttr("Id"), "4");
    ASSERT_TRUE(soap.SelectChild(nullptr));
    EXPECT_EQ(soap.GetCurrentName(), "Id");
}

TEST(XSOAPMethod, PrefixedCallWithoutChildrenIsNoMethod)
{
    XSOAP soap(Envelope("s", "<m:Ping/>"), true);
    // With no child to step into, the prefixed call gives no method and no current node.
    EXPECT_FALSE(soap.SelectMethod());
    EXPECT_EQ(soap.GetCurrentName(), "");
}

TEST(XSOAPMethod, EmptyBodyWritesBothLinesForStyle1)
{
    const std::string text = Envelope("s", "");
    XSOAP soap(text, true);
    // With an empty body there is no method, so Str(1) reports both messages and falls back to the
    // whole envelope, written compactly without declaration or line breaks.
    EXPECT_FALSE(soap.SelectMethod());
    EXPECT_FALSE(soap.SelectChild(nullptr));
    testing::internal::CaptureStderr();
    const std::string out = soap.Str(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "XSOAP::Str PlainXml Entry Point not found\nXSOAP::Str called with unsupported Style: 1\n");
    EXPECT_EQ(out, "<s:Envelope xmlns:s=\"" + Namespace + "\"><s:Body/></s:Envelope>");
}

TEST(XSOAPStr, Styles)
{
    XSOAP soap(Envelope("s", "<Call>1</Call>"), true);
    const std::string whole = "<s:Envelope xmlns:s=\"" + Namespace + "\"><s:Body><Call>1</Call></s:Body></s:Envelope>";
    testing::internal::CaptureStderr();
    EXPECT_EQ(soap.Str(0), whole);
    // Styles outside 0 to 4 give empty text and print nothing; styles 2 to 4 give the whole
    // envelope plus a message.
    EXPECT_EQ(soap.Str(5), "");
    EXPECT_EQ(soap.Str(-1), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int style = 2; style <= 4; ++style) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(soap.Str(style), whole);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "XSOAP::Str called with unsupported Style: " + std::to_string(style) + "\n");
    }
}

TEST(XSOAPStr, Style1RestoresTheCurrentNode)
{
    XSOAP soap(Envelope("s", "<Call><A>1</A><B>2</B></Call>"), true);
    ASSERT_TRUE(soap.SelectMethod());
    ASSERT_TRUE(soap.SelectChild("B"));
    // Style 1 prints the method element even while its child B is current, and B is current again
    // afterwards.
    EXPECT_EQ(soap.Str(1), "<Call><A>1</A><B>2</B></Call>");
    EXPECT_EQ(soap.GetCurrentName(), "B");
}

TEST(XSOAPFault, SetFaultGivesTheExactDocument)
{
    XSOAP soap(Envelope("soap", "<Call/>"), true);
    // SetFault rebuilds the document with the prefix "s" whatever the input used, and clears the
    // current node.
    soap.SetFault(1002, "unknown function");
    EXPECT_EQ(soap.Str(0), "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
                           "<faultcode>1002</faultcode><faultstring>unknown function</faultstring>"
                           "</s:Fault></s:Body></s:Envelope>");
    EXPECT_TRUE(soap.IsFault());
    EXPECT_EQ(soap.GetFaultCode(), "1002");
    EXPECT_EQ(soap.GetFaultString(), "unknown function");
    EXPECT_EQ(soap.GetCurrentName(), "");
}

TEST(XSOAPFault, FaultTextIsEscaped)
{
    XSOAP soap("", true);
    // The code prints as unsigned decimal, the text is XML-escaped, and parsing the result
    // unescapes it again.
    soap.SetFault(4294967295u, "a<b & c");
    const std::string text = soap.Str(0);
    EXPECT_NE(text.find("<faultcode>4294967295</faultcode><faultstring>a&lt;b &amp; c</faultstring>"),
              std::string::npos);
    EXPECT_EQ(XSOAP(text, true).GetFaultString(), "a<b & c");
    // A null fault string gives an empty faultstring, and the document still counts as a fault.
    soap.SetFault(1, nullptr);
    EXPECT_EQ(soap.GetFaultString(), "");
    EXPECT_TRUE(soap.IsFault());
}

TEST(XSOAPFault, FaultNameAndFieldsIgnoreCase)
{
    // The Fault element and its faultcode and faultstring children are found regardless of case.
    const XSOAP lower(Envelope("soap", "<soap:fault><faultcode>1</faultcode></soap:fault>"), true);
    EXPECT_TRUE(lower.IsFault());
    const XSOAP upper(Envelope("soap", "<soap:Fault><FaultCode>7</FaultCode><FAULTSTRING>x</FAULTSTRING></soap:Fault>"),
                      true);
    EXPECT_TRUE(upper.IsFault());
    EXPECT_EQ(upper.GetFaultCode(), "7");
    EXPECT_EQ(upper.GetFaultString(), "x");
    const XSOAP call(Envelope("soap", "<Call/>"), true);
    EXPECT_FALSE(call.IsFault());
    EXPECT_EQ(call.GetFaultCode(), "");
}

TEST(XSOAPFailure, RootWithoutPrefixFindsNoBody)
{
    // Without a prefix on the root, the body path does not match this Body, so neither the fault
    // nor a method is found.
    XSOAP soap("<Envelope><Body><Fault><faultcode>1</faultcode></Fault></Body></Envelope>", true);
    EXPECT_FALSE(soap.IsFault());
    EXPECT_FALSE(soap.SelectMethod());
    EXPECT_EQ(soap.GetFaultCode(), "");
}

TEST(XSOAPFailure, InvalidTextGivesEmptyResults)
{
    // Unclosed text gives empty results from every reader, and Str prints no message.
    XSOAP soap("<s:Envelope><s:Body><Call>", true);
    EXPECT_FALSE(soap.SelectMethod());
    EXPECT_EQ(soap.GetCurrentName(), "");
    EXPECT_EQ(soap.GetCurrentAttr("x"), "");
    EXPECT_EQ(soap.GetFaultCode(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(soap.Str(0), "");
    EXPECT_EQ(soap.Str(1), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
