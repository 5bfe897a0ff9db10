/*
 * Reads who signed a program file and decides whether a downloaded installer may run on the
 * strength of that. readSignature takes the names from the embedded signature through readSigner,
 * then asks WinVerifyTrust for its own judgement and puts both into one SignatureInfo.
 * installerSignatureVerdict touches no file: it compares two such records, so the caller reads the
 * running program and the installer first.
 */
#include "update/signature.h"

#include "common/error_text.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

namespace ombrix::update {

namespace {

std::wstring nameText(const CERT_NAME_BLOB& name) {
    DWORD chars = CertNameToStrW(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&name),
                                 CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, nullptr, 0);
    // The count includes the terminating null, so 1 means an empty name.
    if (chars <= 1) return {};
    std::vector<wchar_t> buffer(chars, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&name), CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
                   buffer.data(), chars);
    return std::wstring(buffer.data());
}

// Subject and issuer of the certificate that signed the file's embedded signature.
void readSigner(const std::wstring& path, SignatureInfo& info) {
    DWORD encoding = 0, contentType = 0, formatType = 0;
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &store, &message,
                          nullptr))
        return;
    // Set before the signer is looked up: if a later step fails, the file still counts as signed
    // but its names stay empty, which installerSignatureVerdict refuses for the running program.
    info.signedFile = true;
    DWORD size = 0;
    if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) && size > 0) {
        std::vector<unsigned char> buffer(size);
        if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, buffer.data(), &size)) {
            // This CERT_INFO carries just issuer and serial number, enough to pick the certificate
            // out of the store. Its pointers lead into buffer, which must outlive the search.
            auto* signer = reinterpret_cast<CERT_INFO*>(buffer.data());
            PCCERT_CONTEXT certificate =
                CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, signer, nullptr);
            if (certificate) {
                info.subject = nameText(certificate->pCertInfo->Subject);
                info.issuer = nameText(certificate->pCertInfo->Issuer);
                CertFreeCertificateContext(certificate);
            }
        }
    }
    CryptMsgClose(message);
    CertCloseStore(store, 0);
}

}  // namespace

SignatureInfo readSignature(const std::wstring& path, void* file) {
    SignatureInfo info;
    // An empty path yields the default record: unsigned, untrusted, trustCode 0.
    if (path.empty()) return info;
    readSigner(path, info);

    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    fileInfo.hFile = static_cast<HANDLE>(file);
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // The update thread must not wait on certificate downloads through the user's proxy.
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The verify call leaves state allocated in data; this second call with the same structure
    // frees it. Its return value is ignored, as result already holds the verdict.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    info.trustCode = static_cast<std::uint32_t>(result);
    // A zero result is not enough alone; readSigner must also have found an embedded signature.
    info.trusted = result == ERROR_SUCCESS && info.signedFile;
    return info;
}

std::wstring installerSignatureVerdict(const SignatureInfo& own, const SignatureInfo& installer) {
    if (!own.signedFile) return {};  // a development build: the SHA-256 check alone
    if (!installer.signedFile)
        return L"The downloaded installer is not signed, and this signed Ombrix runs only installers signed by its "
               L"own publisher.";
    if (!installer.trusted)
        return L"Windows does not trust the signature of the downloaded installer: " +
               windowsErrorText(installer.trustCode) + L".";
    // Without the empty test, two unreadable names would match each other. Comparing the issuer
    // too refuses an equal subject name issued by a different authority.
    if (own.subject.empty() || installer.subject != own.subject || installer.issuer != own.issuer)
        return L"The downloaded installer is signed by another publisher (" + installer.subject +
               L"), and Ombrix runs only installers signed by its own publisher.";
    return {};
}

}  // namespace ombrix::update
