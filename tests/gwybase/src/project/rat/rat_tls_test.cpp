/*
 * Connects a TRATClient over TLS to an external connector peer process and checks that the link is
 * kept only when the configured fingerprint or CA file matches the peer's certificate.
 * MakeCertificate writes a fresh self-signed EC certificate and key into the test folder and takes
 * their fingerprint through TRATTls::FingerprintOf. Each case then builds its own config database,
 * starts a peer serving that certificate, points the Communicator settings at it and runs the
 * scheduled connect task by hand. Accepted cases expect the CONNECT request and an "initialized
 * (ssl)" log line. Refused cases expect exactly one refusal log line and no CONNECT.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/src/generic/sqlite/sql_test_folder.h"
#include "gwybase/src/project/rat/connector_peer_process.h"
#include "gwybase/src/project/rat/rat_fakes.h"
#include "project/rat/rat_client.h"
#include "project/rat/rat_tls.h"
#include "project/sqlite/sql.h"

namespace {

using rat_test::TConnectorPeer;
using rat_test::TFakeHost;
using rat_test::TFakeTasks;

// Section, Key and Value columns of Interface.Config; the list ends with an empty entry.
const SQLite::TColumn kConfigLayout[] = {
    {"Section", "3", "0", "1"}, {"Key", "3", "0", "1"}, {"Value", "3", "0", "0"}, {}};

// A self-signed certificate for 127.0.0.1 and its key as PEM files; its SHA-256 fingerprint.
struct TCertificate {
    std::string CertFile;
    std::string KeyFile;
    std::string Fingerprint;
};

TCertificate MakeCertificate(const TSqlTestFolder& folder)
{
    // The fingerprint stays empty until the DER encoding exists at the end.
    TCertificate made{folder.File("cert.pem"), folder.File("key.pem"), ""};
    EVP_PKEY* key = EVP_EC_gen("prime256v1");
    X509* cert = X509_new();
    // Version field 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity runs from a minute ago to an hour ahead, so the certificate is already valid when
    // the peer starts using it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("connector"), -1, -1,
                               0);
    // Issuer equal to subject makes the certificate self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Certificate and issuer are the same object, so the extension context resolves against the
    // certificate itself.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"},
                                     {NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(cert, key, EVP_sha256());
    FILE* file = std::fopen(made.CertFile.c_str(), "w");
    PEM_write_X509(file, cert);
    std::fclose(file);
    file = std::fopen(made.KeyFile.c_str(), "w");
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    // With *der null, i2d_X509 allocates the buffer, which OPENSSL_free releases; the fingerprint
    // is taken over these DER bytes.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    made.Fingerprint = TRATTls::FingerprintOf(der, length);
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(key);
    return made;
}

// Fingerprint with colons and upper case, as an operator may paste it.
std::string Pasted(const std::string& hex)
{
    std::string out;
    // Takes two hex digits per step, e.g. "ab12" gives "AB:12"; the input must have even length.
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i)
            out += ':';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
    }
    return out;
}

} // namespace

TEST(RATTlsTest, ConnectorIsTrustedOnlyByConfiguredCertificate)
{
    TSqlTestFolder folder;
    const TCertificate certificate = MakeCertificate(folder);
    struct TCase {
        std::string name;
        std::string caFile;
        std::string fingerprint;
        bool linked;
        std::string logged;
    };
    // linked says whether the link should come up; logged is text the single refusal line must
    // contain. The accepted fingerprint is pasted with colons and upper case, so the client must
    // accept that form. Sixty-four 'a' characters have the length of a SHA-256 hex string but do
    // not match.
    const std::vector<TCase> cases = {
        {"fingerprint", "", Pasted(certificate.Fingerprint), true, ""},
        {"ca file", certificate.CertFile, "", true, ""},
        {"other fingerprint", "", std::string(64, 'a'), false, "is not the configured one"},
        {"nothing configured", "", "", false, "neither a CA file nor a fingerprint is configured"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared per case, so Matching sees only this case's lines.
        TCapturedLog::Get().Clear();
        // Each case gets its own database file, named after the case.
        TSQLBase master{folder.File(c.name + ".gwy")};
        ASSERT_TRUE(master.Open());
        ASSERT_TRUE(master.GetConnection()->CreateTable("Interface.Config", kConfigLayout, false));
        TSQLConfig config{&master};
        TFakeHost host;
        host.Config = &config;
        TFakeTasks tasks;
        // The peer serves the generated certificate and key; its Port is read for the config
        // below.
        TConnectorPeer peer({"--cert", certificate.CertFile, "--key", certificate.KeyFile});
        config.SetValue("Communicator", "IP", "127.0.0.1");
        config.SetValue("Communicator", "Port", std::to_string(peer.Port));
        config.SetValue("Communicator", "SSLCAFile", c.caFile);
        config.SetValue("Communicator", "SSLFingerprint", c.fingerprint);
        TRATClient client(&host, &tasks, true, 11005);
        client.ScheduleConnect();
        // Run executes the task that ScheduleConnect registered under "_rbox_connect"; the
        // assertion fails if that task is absent.
        ASSERT_TRUE(tasks.Run("_rbox_connect"));
        if (c.linked) {
            ASSERT_TRUE(peer.Wait("wait_gwy"));
            // The first 21 characters of the request must be exactly the CONNECT line.
            EXPECT_EQ(peer.Connection()["request"].asString().substr(0, 21), "CONNECT /gwy HTTP/1.1");
            EXPECT_TRUE(host.WaitCall("trigger 15002"));
            EXPECT_EQ(TCapturedLog::Get().Matching("initialized"),
                      std::vector<std::string>{"6 256 rat: handler initialized (ssl)"});
        } else {
            // One connection reaching the peer shows the refusal came from the certificate check,
            // not from a failed connect.
            ASSERT_TRUE(peer.Wait("wait_connections", 1));
            ASSERT_TRUE(peer.Wait("wait_closed"));
            // An empty Json::Value means the peer recorded no CONNECT.
            EXPECT_EQ(peer.Connection()["gwy"], Json::Value()) << "no CONNECT went over the refused link";
            const auto lines = TCapturedLog::Get().Matching("rat: ssl link refused");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        }
        // The client stops before this case's host, tasks and peer go out of scope.
        client.Stop();
    }
}
