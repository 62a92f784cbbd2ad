#include <cerrno>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "Platform/Platform_File.h"
#include "Ssl_Certificate/Ssl_Certificate.h"
#include "Ssl_Certificate/Ssl_Error.h"

#include "Tls_Test_Files.h"

namespace {
// A key and certificate made by the build before the move to OpenSSL, and the
// fingerprint that build computed for the certificate.
const std::string OLD_BUILD_FOLDER = std::string(KIV_SOURCE_DIR) + "/tests/modules/Ssl_Certificate/fixtures/";
const std::string OLD_BUILD_KEY = OLD_BUILD_FOLDER + "ssl_private_key.pem";
const std::string OLD_BUILD_CERTIFICATE = OLD_BUILD_FOLDER + "ssl_certificate.pem";
constexpr std::string_view OLD_BUILD_FINGERPRINT = "d1ea2d115455fb768a8287108e194cc6883da1f3310ea2a2010ee00d994558ae";

std::string read_text(const std::string &path) {
    std::string text;
    read_entire_file(path, &text);
    return text;
}

struct Parsed_Certificate {
    std::vector<Ssl_X509> chain;
    int result;
    explicit Parsed_Certificate(const std::string &path) : result(ssl_parse_certificate_pem(read_text(path), &chain)) {}
    X509 *get() const { return chain.empty() ? nullptr : chain[0].get(); }
};

struct Parsed_Key {
    Ssl_Key key;
    int result;
    explicit Parsed_Key(const std::string &path) : result(ssl_parse_private_key_pem(read_text(path), &key)) {}
};

std::string name_text(const X509_NAME *name) {
    BIO *bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_SEP_CPLUS_SPC);
    char *data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, (size_t)size);
    BIO_free(bio);
    return text;
}

std::string time_text(const ASN1_TIME *time) {
    tm t{};
    if (ASN1_TIME_to_tm(time, &t) != 1) return {};
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

std::string hex(const ASN1_OCTET_STRING *s) {
    std::string out;
    char digits[3];
    for (int i = 0; s && i < ASN1_STRING_length(s); i++) {
        snprintf(digits, sizeof digits, "%02x", ASN1_STRING_get0_data(s)[i]);
        out += digits;
    }
    return out;
}

std::string copy_old_build_pair(const std::string &name) {
    std::string folder = make_test_folder(name);
    EXPECT_TRUE(copy_file(OLD_BUILD_KEY, folder + "ssl_private_key.pem", true));
    EXPECT_TRUE(copy_file(OLD_BUILD_CERTIFICATE, folder + "ssl_certificate.pem", true));
    EXPECT_TRUE(set_file_permissions(folder + "ssl_private_key.pem", 0600));
    return folder;
}
}  // namespace

TEST(Ssl_Key, GeneratedKeyIsRsa4096WithExponent65537AndPrivateToItsOwner) {
    const Test_Tls_Files &files = test_tls_files();
    Parsed_Key key(files.key_path);
    ASSERT_EQ(key.result, 0) << ssl_error_tprint(key.result);
    ASSERT_EQ(EVP_PKEY_get_base_id(key.key.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key.key.get()), 4096);
    BIGNUM *e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.key.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(e);
    // PKCS#1, as the previous build wrote it.
    std::string text = read_text(files.key_path);
    EXPECT_TRUE(text.starts_with("-----BEGIN RSA PRIVATE KEY-----\n")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("-----END RSA PRIVATE KEY-----\n"));
    File_Info info;
    ASSERT_TRUE(get_file_info(files.key_path, &info));
    EXPECT_EQ(info.permissions & 0777, 0600u);
}

TEST(Ssl_Certificate, SelfSignedV3WithTheFixedFields) {
    const Test_Tls_Files &files = test_tls_files();
    Parsed_Certificate cert(files.certificate_path);
    ASSERT_EQ(cert.result, 0) << ssl_error_tprint(cert.result);
    X509 *c = cert.get();
    EXPECT_EQ(X509_get_version(c), X509_VERSION_3);
    const ASN1_INTEGER *serial = X509_get0_serialNumber(c);
    EXPECT_EQ(ASN1_STRING_length(serial), 1);
    EXPECT_EQ(ASN1_INTEGER_get(serial), 0x31);
    EXPECT_EQ(name_text(X509_get_subject_name(c)), "CN=Kiv Vcs, O=Quiet Falcon, C=PT");
    EXPECT_EQ(name_text(X509_get_issuer_name(c)), name_text(X509_get_subject_name(c)));
    EXPECT_EQ(time_text(X509_get0_notBefore(c)), "2024-01-01 00:00:00");
    EXPECT_EQ(time_text(X509_get0_notAfter(c)), "2074-01-01 00:00:00");
    EXPECT_EQ(X509_get_signature_nid(c), NID_sha256WithRSAEncryption);
    uint32_t flags = X509_get_extension_flags(c);
    EXPECT_TRUE(flags & EXFLAG_BCONS);
    EXPECT_FALSE(flags & EXFLAG_CA);
    EXPECT_EQ(X509_get_key_usage(c), (uint32_t)(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN));
    int usage = X509_get_ext_by_NID(c, NID_key_usage, -1);
    ASSERT_GE(usage, 0);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(c, usage)), 1);
    EXPECT_EQ(X509_get_ext_count(c), 4);
    std::string key_id = hex(X509_get0_subject_key_id(c));
    EXPECT_EQ(key_id.size(), 40u);
    EXPECT_EQ(hex(X509_get0_authority_key_id(c)), key_id);

    // Signed by the key in the folder: it verifies against itself, and its
    // public key is the private key's.
    EXPECT_EQ(X509_verify(c, X509_get0_pubkey(c)), 1);
    Parsed_Key key(files.key_path);
    ASSERT_EQ(key.result, 0);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(c), key.key.get()), 1);
}

TEST(Ssl_Certificate, OldBuildPairLoadsWithItsFingerprintAndItsKeyGivesTheSameCertificate) {
    Parsed_Key key(OLD_BUILD_KEY);
    ASSERT_EQ(key.result, 0) << ssl_error_tprint(key.result);
    Parsed_Certificate cert(OLD_BUILD_CERTIFICATE);
    ASSERT_EQ(cert.result, 0) << ssl_error_tprint(cert.result);
    EXPECT_EQ(ssl_fingerprint_text(ssl_certificate_fingerprint(cert.get())), OLD_BUILD_FINGERPRINT);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.key.get()), 1);

    // Name, validity, extensions and their encodings are the previous
    // build's to the byte: the same key gives the same certificate.
    std::string folder = make_test_folder("ssl_old_build_key");
    ASSERT_EQ(generate_certificate_pem(folder + "cert.pem", OLD_BUILD_KEY, "Kiv Vcs", "Quiet Falcon", "PT"), 0);
    EXPECT_EQ(read_text(folder + "cert.pem"), read_text(OLD_BUILD_CERTIFICATE));
    delete_directory_recursive(folder);
}

TEST(Ssl_Server_Files, OldBuildFolderStartsWithItsFilesUntouched) {
    std::string folder = copy_old_build_pair("ssl_old_build_folder");
    Log_Capture log;
    ASSERT_TRUE(kiv_ssl_prepare_server_files(folder));
    EXPECT_FALSE(log.contains("Created"));
    EXPECT_EQ(log.count(Kiv_Log_Level::WARN), 0);
    EXPECT_EQ(read_text(folder + "ssl_private_key.pem"), read_text(OLD_BUILD_KEY));
    EXPECT_EQ(read_text(folder + "ssl_certificate.pem"), read_text(OLD_BUILD_CERTIFICATE));
    delete_directory_recursive(folder);
}

TEST(Ssl_Server_Files, BothMissingCreatesBothOnceAndASecondStartKeepsThem) {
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
    ASSERT_TRUE(get_file_info(cert, &info));
    EXPECT_EQ(info.permissions & 0777, 0644u);
    EXPECT_EQ(Parsed_Certificate(cert).result, 0);
    std::string key_text = read_text(key), cert_text = read_text(cert);

    Log_Capture log;
    ASSERT_TRUE(kiv_ssl_prepare_server_files(folder));
    EXPECT_FALSE(log.contains("Created"));
    EXPECT_EQ(read_text(key), key_text);
    EXPECT_EQ(read_text(cert), cert_text);
    delete_directory_recursive(folder);
}

TEST(Ssl_Server_Files, CertificateWithoutKeyStopsStartUpAndTouchesNothing) {
    std::string folder = make_test_folder("ssl_cert_only");
    std::string key = folder + "ssl_private_key.pem", cert = folder + "ssl_certificate.pem";
    ASSERT_TRUE(copy_file(test_tls_files().certificate_path, cert, true));
    Log_Capture log;
    EXPECT_FALSE(kiv_ssl_prepare_server_files(folder));
    EXPECT_EQ(
        log.at_level(Kiv_Log_Level::ERROR),
        (Array<std::string>{"Ssl private key '" + key + "' not found, but there is a certificate '" + cert +
                            "'. To prevent data loss please delete the certificate for Kiv to generate one for you "
                            "or ensure the correct private key is placed correctly. Aborting."}));
    EXPECT_FALSE(file_exists(key));
    EXPECT_EQ(read_text(cert), read_text(test_tls_files().certificate_path));
    delete_directory_recursive(folder);
}

TEST(Ssl_Server_Files, KeyWithoutCertificateGetsACertificateForThatKey) {
    std::string folder = make_test_folder("ssl_key_only");
    std::string key = folder + "ssl_private_key.pem", cert = folder + "ssl_certificate.pem";
    ASSERT_TRUE(copy_file(test_tls_files().key_path, key, true));
    ASSERT_TRUE(set_file_permissions(key, 0600));
    std::string key_text = read_text(key);
    Log_Capture log;
    ASSERT_TRUE(kiv_ssl_prepare_server_files(folder));
    EXPECT_TRUE(log.contains(
        "No ssl certificate found in the server folder. Creating one based on existing private key " + key + "."));
    EXPECT_EQ(log.count(Kiv_Log_Level::WARN), 0);
    EXPECT_EQ(read_text(key), key_text);
    Parsed_Certificate made(cert);
    ASSERT_EQ(made.result, 0);
    EXPECT_EQ(X509_verify(made.get(), X509_get0_pubkey(made.get())), 1);
    // The same key and fields give the same certificate (PKCS#1 v1.5
    // signatures are deterministic).
    EXPECT_EQ(read_text(cert), read_text(test_tls_files().certificate_path));
    delete_directory_recursive(folder);
}

TEST(Ssl_Server_Files, KeyReadableByOthersIsWarnedAbout) {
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

TEST(Ssl_Certificate, GeneratorFailuresReturnTheirCodes) {
    std::string folder = make_test_folder("ssl_generator_failures");
    EXPECT_EQ(
        generate_certificate_pem(folder + "cert.pem", folder + "missing_key.pem", "Kiv Vcs", "Quiet Falcon", "PT"),
        KIV_SSL_ERR_FILE_READ);
    EXPECT_FALSE(file_exists(folder + "cert.pem"));
    EXPECT_EQ(generate_certificate_pem(folder + "no/such/folder/cert.pem", test_tls_files().key_path, "Kiv Vcs",
                                       "Quiet Falcon", "PT"),
              KIV_SSL_ERR_FILE_WRITE);
    ASSERT_TRUE(write_entire_file(folder + "garbage.pem", "-----BEGIN RSA PRIVATE KEY-----\nnot a key\n"));
    int r = generate_certificate_pem(folder + "cert.pem", folder + "garbage.pem", "Kiv Vcs", "Quiet Falcon", "PT");
    EXPECT_LT(r, 0);
    EXPECT_TRUE(std::string(ssl_error_tprint(r)).starts_with("error:")) << ssl_error_tprint(r);
    EXPECT_FALSE(file_exists(folder + "cert.pem"));
    EXPECT_EQ(ERR_peek_error(), 0u);
    delete_directory_recursive(folder);
}

TEST(Ssl_Certificate, ChainMustParseWholeAndHoldACertificate) {
    std::string one = read_text(OLD_BUILD_CERTIFICATE), other = read_text(test_tls_files().certificate_path);
    std::vector<Ssl_X509> chain;
    ASSERT_EQ(ssl_parse_certificate_pem(one + other, &chain), 0);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(ssl_fingerprint_text(ssl_certificate_fingerprint(chain[0].get())), OLD_BUILD_FINGERPRINT);
    std::string broken = other.substr(0, 200) + "\n-----END CERTIFICATE-----\n";
    for (const std::string &text :
         {std::string(), std::string("no pem here"), read_text(OLD_BUILD_KEY), one + broken}) {
        EXPECT_LT(ssl_parse_certificate_pem(text, &chain), 0) << text.substr(0, 40);
        EXPECT_TRUE(chain.empty());
    }
}

TEST(Ssl_Certificate, FingerprintTextReadsBack) {
    Parsed_Certificate cert(test_tls_files().certificate_path);
    ASSERT_EQ(cert.result, 0);
    Ssl_Fingerprint f = ssl_certificate_fingerprint(cert.get());
    std::string text = ssl_fingerprint_text(f);
    EXPECT_EQ(text.size(), 64u);
    Ssl_Fingerprint back;
    ASSERT_TRUE(ssl_fingerprint_from_text(text, &back));
    EXPECT_TRUE(back == f);
    EXPECT_FALSE(ssl_fingerprint_from_text(text.substr(1), &back));
    EXPECT_FALSE(ssl_fingerprint_from_text("g" + text.substr(1), &back));
    ASSERT_TRUE(ssl_fingerprint_from_text(OLD_BUILD_FINGERPRINT, &back));
    EXPECT_FALSE(back == f);
}

TEST(Ssl_Error, OwnCodesCarryTheirHexadecimalAndOpenSslCodesItsString) {
    // The TLS layer's texts load with its first context; nothing here makes one.
    ASSERT_EQ(OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr), 1);
    EXPECT_EQ(ssl_error_tprint(KIV_SSL_ERR_CERTIFICATE_CHANGED),
              "The server's certificate differs from the one accepted before (0x10000)");
    EXPECT_EQ(ssl_error_tprint(KIV_SSL_ERR_FILE_WRITE), "Couldn't write the file (0x0001)");
    EXPECT_EQ(ssl_error_tprint(-0x10003), "Unknown error (0x10003)");
    EXPECT_EQ(ssl_error_tprint(-(int)ERR_PACK(ERR_LIB_SSL, 0, SSL_R_UNSUPPORTED_PROTOCOL)),
              "error:0A000102:SSL routines::unsupported protocol");

    // From the queue: the oldest error, then the queue is empty.
    ERR_raise(ERR_LIB_SSL, SSL_R_NO_SHARED_CIPHER);
    ERR_raise(ERR_LIB_SSL, SSL_R_UNSUPPORTED_PROTOCOL);
    int r = ssl_take_error();
    EXPECT_EQ(ssl_error_tprint(r), "error:0A0000C1:SSL routines::no shared cipher");
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(ssl_take_error(), KIV_SSL_ERR_UNSPECIFIED);
    // A system error keeps its errno.
    ERR_raise(ERR_LIB_SYS, ECONNREFUSED);
    r = ssl_take_error();
    EXPECT_LT(r, 0);
    EXPECT_NE(std::string(ssl_error_tprint(r)).find("Connection refused"), std::string::npos) << ssl_error_tprint(r);
}
