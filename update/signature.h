#pragma once
// Authenticode: who signed a program, whether Windows trusts that signature, and the rule that
// lets a downloaded installer run only with the running program's own signer.
#include <cstdint>
#include <string>

namespace ombrix::update {

struct SignatureInfo {
    bool signedFile = false;    // the file carries an embedded Authenticode signature
    bool trusted = false;       // WinVerifyTrust accepted it (chain, time, file hash)
    std::uint32_t trustCode = 0;  // WinVerifyTrust's result, 0 when trusted
    std::wstring subject;       // distinguished name of the signing certificate
    std::wstring issuer;        // distinguished name of its issuer
};

// Reads the embedded signature of the file and asks WinVerifyTrust about it (no revocation
// check over the network, no UI). Never throws.
// file, when set, is an open read handle of path that the check reads through.
SignatureInfo readSignature(const std::wstring& path, void* file = nullptr);

// The empty text when an installer signed as installer may run for a program signed as own;
// otherwise the sentence that says why not. An unsigned program (a development build) accepts
// any installer, whose SHA-256 has been checked already.
std::wstring installerSignatureVerdict(const SignatureInfo& own, const SignatureInfo& installer);

}  // namespace ombrix::update
