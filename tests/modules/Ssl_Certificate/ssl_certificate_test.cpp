#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Certificate.h"
#include "Ssl_Certificate/Ssl_Error.h"
#include "Tls_Test_Files.h"

namespace {
struct Parsed_Certificate {
    mbedtls_x509_crt crt;
    int result;
    explicit Parsed_Certificate(const std::string &path) {
        mbedtls_x509_crt_init(&crt);
        std::string text;
        result = read_entire_file(path, &text) == Read_Result::OK ? ssl_parse_certificate_pem(&crt, text) : -1;
    }
    ~Parsed_Certificate() { mbedtls_x509_crt_free(&crt); }
};

struct Parsed_Key {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_pk_context pk;
    int result;
    explicit Parsed_Key(const std::string &path) {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_pk_init(&pk);
        result = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0);
        std::string text;
        if (result == 0) {
            result = read_entire_file(path, &text) == Read_Result::OK ? ssl_parse_private_key_pem(&pk, text, &drbg) : -1;
        }
    }
    ~Parsed_Key() {
        mbedtls_pk_free(&pk);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
};

std::string info_text(const mbedtls_x509_crt *crt) {
    char buffer[4096];
    int n = mbedtls_x509_crt_info(buffer, sizeof buffer, "", crt);
    return n < 0 ? std::string() : std::string(buffer, (size_t)n);
}

std::string name_text(const mbedtls_x509_name *name) {
    char buffer[256];
    int n = mbedtls_x509_dn_gets(buffer, sizeof buffer, name);
    return n < 0 ? std::string() : std::string(buffer, (size_t)n);
}

std::string read_text(const std::string &path) {
    std::string text;
    read_entire_file(path, &text);
    return text;
}
}  // namespace

TEST(SslKey, GeneratedKeyIsRsa4096WithExponent65537AndPrivateToItsOwner) {
    const Test_Tls_Files &files = test_tls_files();
    Parsed_Key key(files.key_path);
    ASSERT_EQ(key.result, 0);
    ASSERT_EQ(mbedtls_pk_get_type(&key.pk), MBEDTLS_PK_RSA);
    EXPECT_EQ(mbedtls_pk_get_bitlen(&key.pk), 4096u);
    mbedtls_mpi e;
    mbedtls_mpi_init(&e);
    ASSERT_EQ(mbedtls_rsa_export(mbedtls_pk_rsa(key.pk), nullptr, nullptr, nullptr, nullptr, &e), 0);
    EXPECT_EQ(mbedtls_mpi_cmp_int(&e, 65537), 0);
    mbedtls_mpi_free(&e);
    EXPECT_TRUE(read_text(files.key_path).starts_with("-----BEGIN RSA PRIVATE KEY-----"));
    File_Info info;
    ASSERT_TRUE(get_file_info(files.key_path, &info));
    EXPECT_EQ(info.permissions & 0777, 0600u);
}

TEST(SslCertificate, SelfSignedV3WithTheFixedFields) {
    const Test_Tls_Files &files = test_tls_files();
    Parsed_Certificate cert(files.certificate_path);
    ASSERT_EQ(cert.result, 0);
    const mbedtls_x509_crt &c = cert.crt;
    EXPECT_EQ(c.version, 3);
    ASSERT_EQ(c.serial.len, 1u);
    EXPECT_EQ(c.serial.p[0], 0x31);
    EXPECT_EQ(name_text(&c.subject), "CN=Kiv Vcs, O=Quiet Falcon, C=PT");
    EXPECT_EQ(name_text(&c.issuer), name_text(&c.subject));
    EXPECT_EQ(c.valid_from.year, 2024);
    EXPECT_EQ(c.valid_from.mon, 1);
    EXPECT_EQ(c.valid_from.day, 1);
    EXPECT_EQ(c.valid_from.hour + c.valid_from.min + c.valid_from.sec, 0);
    EXPECT_EQ(c.valid_to.year, 2074);
    EXPECT_EQ(c.valid_to.mon, 1);
    EXPECT_EQ(c.valid_to.day, 1);
    std::string info = info_text(&c);
    EXPECT_NE(info.find("signed using      : RSA with SHA-256"), std::string::npos) << info;
    EXPECT_NE(info.find("basic constraints : CA=false"), std::string::npos) << info;
    EXPECT_EQ(mbedtls_x509_crt_check_key_usage(&c, MBEDTLS_X509_KU_DIGITAL_SIGNATURE | MBEDTLS_X509_KU_KEY_CERT_SIGN), 0);
    for (unsigned other : {MBEDTLS_X509_KU_NON_REPUDIATION, MBEDTLS_X509_KU_KEY_ENCIPHERMENT, MBEDTLS_X509_KU_DATA_ENCIPHERMENT,
                           MBEDTLS_X509_KU_KEY_AGREEMENT, MBEDTLS_X509_KU_CRL_SIGN})
        EXPECT_NE(mbedtls_x509_crt_check_key_usage(&c, other), 0) << other;
    // The key identifiers, found by their extension ids (2.5.29.14 and
    // 2.5.29.35) since not every reader decodes them.
    std::string der((const char *)c.raw.p, c.raw.len);
    EXPECT_NE(der.find(std::string("\x06\x03\x55\x1d\x0e", 5)), std::string::npos);
    EXPECT_NE(der.find(std::string("\x06\x03\x55\x1d\x23", 5)), std::string::npos);

    // Signed by the key in the folder: it verifies against itself, and its
    // public key is the private key's.
    uint32_t flags = 0;
    EXPECT_EQ(mbedtls_x509_crt_verify(&cert.crt, &cert.crt, nullptr, nullptr, &flags, nullptr, nullptr), 0) << flags;
    Parsed_Key key(files.key_path);
    ASSERT_EQ(key.result, 0);
    mbedtls_mpi n_cert, n_key;
    mbedtls_mpi_init(&n_cert);
    mbedtls_mpi_init(&n_key);
    mbedtls_rsa_export(mbedtls_pk_rsa(cert.crt.pk), &n_cert, nullptr, nullptr, nullptr, nullptr);
    mbedtls_rsa_export(mbedtls_pk_rsa(key.pk), &n_key, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(mbedtls_mpi_cmp_mpi(&n_cert, &n_key), 0);
    mbedtls_mpi_free(&n_cert);
    mbedtls_mpi_free(&n_key);
}

TEST(SslServerFiles, BothMissingCreatesBothOnceAndASecondStartKeepsThem) {
    std::string folder = make_test_folder("ssl_both_missing");
    std::string key = folder + "ssl_private_key.pem", cert = folder + "ssl_certificate.pem";
    {
        Log_Capture log;
        ASSERT_TRUE(kiv_ssl_prepare_server_files(folder));
        EXPECT_TRUE(log.contains("Ssl private key not found. Creating one along with a ssl certificate."));
        EXPECT_TRUE(log.contains("Created ssl private key created with 4096 bytes (" + key + ")."));
        EXPECT_TRUE(log.contains("Created ssl certificate (" + cert + ")."));
    }
    File_Info info;
    ASSERT_TRUE(get_file_info(key, &info));
    EXPECT_EQ(info.permissions & 0777, 0600u);
    EXPECT_EQ(Parsed_Certificate(cert).result, 0);
    std::string key_text = read_text(key), cert_text = read_text(cert);

    Log_Capture log;
    ASSERT_TRUE(kiv_ssl_prepare_server_files(folder));
    EXPECT_FALSE(log.contains("Created"));
    EXPECT_EQ(read_text(key), key_text);
    EXPECT_EQ(read_text(cert), cert_text);
    delete_directory_recursive(folder);
}

TEST(SslServerFiles, CertificateWithoutKeyStopsStartUpAndTouchesNothing) {
    std::string folder = make_test_folder("ssl_cert_only");
    std::string key = folder + "ssl_private_key.pem", cert = folder + "ssl_certificate.pem";
    ASSERT_TRUE(copy_file(test_tls_files().certificate_path, cert, true));
    Log_Capture log;
    EXPECT_FALSE(kiv_ssl_prepare_server_files(folder));
    EXPECT_TRUE(log.contains("Ssl private key '" + key + "' not found, but there is a certificate '" + cert +
                             "'. To prevent data loss please delete the certificate for Kiv to generate one for you or "
                             "ensure the correct private key is placed correctly."));
    EXPECT_FALSE(file_exists(key));
    EXPECT_EQ(read_text(cert), read_text(test_tls_files().certificate_path));
    delete_directory_recursive(folder);
}

TEST(SslServerFiles, KeyWithoutCertificateGetsACertificateForThatKey) {
    std::string folder = make_test_folder("ssl_key_only");
    std::string key = folder + "ssl_private_key.pem", cert = folder + "ssl_certificate.pem";
    ASSERT_TRUE(copy_file(test_tls_files().key_path, key, true));
    ASSERT_TRUE(set_file_permissions(key, 0600));
    std::string key_text = read_text(key);
    Log_Capture log;
    ASSERT_TRUE(kiv_ssl_prepare_server_files(folder));
    EXPECT_TRUE(log.contains("No ssl certificate found in the server folder. Creating one based on existing private key " +
                             key + "."));
    EXPECT_EQ(log.count(Kiv_Log_Level::WARN), 0);
    EXPECT_EQ(read_text(key), key_text);
    Parsed_Certificate made(cert);
    ASSERT_EQ(made.result, 0);
    uint32_t flags = 0;
    EXPECT_EQ(mbedtls_x509_crt_verify(&made.crt, &made.crt, nullptr, nullptr, &flags, nullptr, nullptr), 0);
    // The same key and fields give the same certificate (PKCS#1 v1.5
    // signatures are deterministic).
    EXPECT_EQ(read_text(cert), read_text(test_tls_files().certificate_path));
    delete_directory_recursive(folder);
}

TEST(SslServerFiles, KeyReadableByOthersIsWarnedAbout) {
    std::string folder = make_test_folder("ssl_key_readable");
    std::string key = folder + "ssl_private_key.pem", cert = folder + "ssl_certificate.pem";
    ASSERT_TRUE(copy_file(test_tls_files().key_path, key, true));
    ASSERT_TRUE(copy_file(test_tls_files().certificate_path, cert, true));
    ASSERT_TRUE(set_file_permissions(key, 0644));
    Log_Capture log;
    EXPECT_TRUE(kiv_ssl_prepare_server_files(folder));
    EXPECT_EQ(log.count(Kiv_Log_Level::WARN), 1);
    EXPECT_TRUE(log.contains(key));
    delete_directory_recursive(folder);
}

TEST(SslCertificate, GeneratorFailuresReturnTheirCodes) {
    std::string folder = make_test_folder("ssl_generator_failures");
    EXPECT_NE(generate_certificate_pem(folder + "cert.pem", folder + "missing_key.pem", "Kiv Vcs", "Quiet Falcon", "PT", "p"), 0);
    EXPECT_FALSE(file_exists(folder + "cert.pem"));
    EXPECT_EQ(generate_certificate_pem(folder + "no/such/folder/cert.pem", test_tls_files().key_path, "Kiv Vcs", "Quiet Falcon",
                                       "PT", "p"),
              KIV_SSL_ERR_FILE_WRITE);
    ASSERT_TRUE(write_entire_file(folder + "garbage.pem", "-----BEGIN RSA PRIVATE KEY-----\nnot a key\n"));
    EXPECT_LT(generate_certificate_pem(folder + "cert.pem", folder + "garbage.pem", "Kiv Vcs", "Quiet Falcon", "PT", "p"), 0);
    delete_directory_recursive(folder);
}

TEST(SslCertificate, FingerprintIsTheSha256OfTheDerAndReadsBackFromText) {
    Parsed_Certificate cert(test_tls_files().certificate_path);
    ASSERT_EQ(cert.result, 0);
    Ssl_Fingerprint f = ssl_certificate_fingerprint(&cert.crt);
    std::string text = ssl_fingerprint_text(f);
    EXPECT_EQ(text.size(), 64u);
    Ssl_Fingerprint back;
    ASSERT_TRUE(ssl_fingerprint_from_text(text, &back));
    EXPECT_TRUE(back == f);
    EXPECT_FALSE(ssl_fingerprint_from_text(text.substr(1), &back));
    EXPECT_FALSE(ssl_fingerprint_from_text("g" + text.substr(1), &back));
    // An empty input has a well-known digest.
    mbedtls_x509_crt empty{};
    Ssl_Fingerprint e = ssl_certificate_fingerprint(&empty);
    EXPECT_EQ(ssl_fingerprint_text(e), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SslError, TextsCarryTheNegatedCodeInHexadecimal) {
    EXPECT_TRUE(mbedtls_error_tprint(MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY).ends_with(" (0x7880)"));
    EXPECT_TRUE(std::string(mbedtls_error_tprint(MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)).starts_with("SSL - "));
    EXPECT_EQ(mbedtls_error_tprint(-0x0050).substr(0, 6), "NET - ");
    EXPECT_EQ(mbedtls_error_tprint(-0x10003), "Unknown error (0x10003)");
    EXPECT_EQ(mbedtls_error_tprint(KIV_SSL_ERR_CERTIFICATE_CHANGED),
              "The server's certificate differs from the one accepted before (0x10000)");
}
