/*
 * Derives a weaker token from this process's own in a fixed sequence: restrict the groups and
 * privileges, lower the integrity level, then set the owner and default DACL on the new token.
 * Each step but the owner must succeed, or an exception leaves the caller without a token.
 */
#include "common/child_token.h"

#include "common/elevation.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

namespace ombrix::update {

namespace {

std::vector<unsigned char> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    // This first call is meant to fail: it only reports the bytes needed. A size still 0 means the
    // query itself was refused.
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size))
        throw std::runtime_error("Cannot read this program's access rights.");
    return buffer;
}

// The buffer keeps the maximum SID size, so callers take the real length from GetLengthSid, not
// from size().
std::vector<unsigned char> wellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        throw std::runtime_error("Cannot prepare the rights of a child program.");
    return sid;
}

}  // namespace

UniqueHandle childProcessToken() {
    if (!isElevated()) return UniqueHandle();
    const auto fail = [] { throw std::runtime_error("Cannot start a program without administrator rights."); };

    HANDLE raw = nullptr;
    // The restricted token's handle gets the same access as this one, so rights needed only later
    // are asked for here: TOKEN_ADJUST_DEFAULT for the SetTokenInformation calls, TOKEN_QUERY for
    // reading the user.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT,
                          &raw)) fail();
    UniqueHandle own(raw);

    auto administrators = wellKnownSid(WinBuiltinAdministratorsSid);
    // A deny-only group still matches deny entries in an ACL but no longer grants anything.
    SID_AND_ATTRIBUTES denyOnly{administrators.data(), 0};
    raw = nullptr;
    if (!CreateRestrictedToken(own.get(), DISABLE_MAX_PRIVILEGE, 1, &denyOnly, 0, nullptr, 0, nullptr, &raw)) fail();
    UniqueHandle token(raw);

    // Restricting a token leaves its integrity level as it was, so an elevated one would stay high
    // without this step.
    auto medium = wellKnownSid(WinMediumLabelSid);
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Sid = medium.data();
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    if (!SetTokenInformation(token.get(), TokenIntegrityLevel, &label,
                             sizeof label + GetLengthSid(medium.data())))
        fail();

    // What the child creates is open to the user and the system, as in an ordinary session (the
    // elevated default would give it to the administrators alone), and belongs to the user where
    // the system lets the owner be set (Wine does not); neither is a matter of rights.
    auto user = tokenInformation(token.get(), TokenUser);
    // userSid points into the user buffer, which must live until the ACL below has copied the SID.
    PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    TOKEN_OWNER owner{userSid};
    SetTokenInformation(token.get(), TokenOwner, &owner, sizeof owner);

    auto system = wellKnownSid(WinLocalSystemSid);
    // ACCESS_ALLOWED_ACE already counts the first DWORD of its SID, hence the subtraction. With a
    // 28-byte user SID and the 12-byte system SID: 8 + 2 * (12 - 4) + 28 + 12 = 64.
    DWORD aclBytes = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(userSid) +
                     GetLengthSid(system.data());
    std::vector<unsigned char> aclBuffer(aclBytes);
    auto* acl = reinterpret_cast<ACL*>(aclBuffer.data());
    if (!InitializeAcl(acl, aclBytes, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, userSid) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system.data()))
        fail();
    TOKEN_DEFAULT_DACL dacl{acl};
    if (!SetTokenInformation(token.get(), TokenDefaultDacl, &dacl, sizeof dacl)) fail();
    return token;
}

}  // namespace ombrix::update
