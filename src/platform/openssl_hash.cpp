/*
 * Stands in for a small part of CNG by mapping its calls onto one libcrypto digest context per
 * hash. A caller gets each routine by name from HashEntryPoint, opens the algorithm, creates a
 * hash, feeds it data, finishes it and destroys it. The algorithm handle is a fixed address shared
 * by every open, while a hash handle is the EVP context itself, owned by the caller until
 * DestroyHash. Failures come back as status values alone; no last error is set here.
 */
#include "openssl_hash.h"

#include "bindings.h"

#include <openssl/evp.h>

#include <cstring>
#include <string_view>

namespace os::openssl {

namespace {

// The cast to a signed 32-bit type makes these codes negative, which is how callers recognise
// failure.
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017u);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225u);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);

// The one algorithm there is; its handle is this object's address.
char Sha256Algorithm;

// A null pointer becomes an empty view, so the comparisons below never read through null: a null
// algorithm name ends in STATUS_NOT_FOUND.
std::u16string_view Text(const char16_t* text) { return text != nullptr ? std::u16string_view(text) : std::u16string_view(); }

NTSTATUS SYSAPI OpenAlgorithmProvider(void** phAlgorithm, const char16_t* pszAlgId, const char16_t* pszImplementation,
                                      std::uint32_t dwFlags) {
    if (phAlgorithm == nullptr || pszImplementation != nullptr || dwFlags != 0) return STATUS_INVALID_PARAMETER;
    if (Text(pszAlgId) != u"SHA256") return STATUS_NOT_FOUND;
    *phAlgorithm = &Sha256Algorithm;
    return STATUS_SUCCESS;
}

NTSTATUS SYSAPI GetProperty(void* hObject, const char16_t* pszProperty, std::uint8_t* pbOutput, std::uint32_t cbOutput,
                            std::uint32_t* pcbResult, std::uint32_t) {
    if (hObject != &Sha256Algorithm) return STATUS_INVALID_HANDLE;
    if (Text(pszProperty) != u"ObjectLength") return STATUS_NOT_SUPPORTED;
    // The context lives in libcrypto: the caller's object memory is not used.
    const std::uint32_t length = 0;
    // The value takes four bytes, so a cbOutput of 3 is refused before anything is written.
    if (pcbResult == nullptr || pbOutput == nullptr || cbOutput < sizeof length) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(pbOutput, &length, sizeof length);
    *pcbResult = sizeof length;
    return STATUS_SUCCESS;
}

NTSTATUS SYSAPI CreateHash(void* hAlgorithm, void** phHash, std::uint8_t*, std::uint32_t, std::uint8_t* pbSecret,
                           std::uint32_t cbSecret, std::uint32_t dwFlags) {
    if (hAlgorithm != &Sha256Algorithm) return STATUS_INVALID_HANDLE;
    if (phHash == nullptr) return STATUS_INVALID_PARAMETER;
    // A secret would ask for a keyed hash (HMAC), whose result differs from the plain digest made
    // here, so it is refused rather than ignored.
    if (pbSecret != nullptr || cbSecret != 0 || dwFlags != 0) return STATUS_NOT_SUPPORTED;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return STATUS_NO_MEMORY;
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        // The caller has not been given the handle yet, so nobody else could free the context.
        EVP_MD_CTX_free(context);
        return STATUS_UNSUCCESSFUL;
    }
    *phHash = context;
    return STATUS_SUCCESS;
}

NTSTATUS SYSAPI HashData(void* hHash, std::uint8_t* pbInput, std::uint32_t cbInput, std::uint32_t) {
    if (hHash == nullptr) return STATUS_INVALID_HANDLE;
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(hHash), pbInput, cbInput) == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS SYSAPI FinishHash(void* hHash, std::uint8_t* pbOutput, std::uint32_t cbOutput, std::uint32_t) {
    if (hHash == nullptr) return STATUS_INVALID_HANDLE;
    // EVP_DigestFinal_ex is told no buffer size and writes the full 32 bytes of SHA-256, so the
    // size must be checked first; 20 or 64 is refused.
    if (pbOutput == nullptr || cbOutput != 32) return STATUS_INVALID_PARAMETER;
    // Finishing leaves the context allocated and not restarted: the handle still needs
    // DestroyHash, and another digest needs a new hash.
    return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(hHash), pbOutput, nullptr) == 1 ? STATUS_SUCCESS
                                                                                        : STATUS_UNSUCCESSFUL;
}

NTSTATUS SYSAPI DestroyHash(void* hHash) {
    if (hHash == nullptr) return STATUS_INVALID_HANDLE;
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(hHash));
    return STATUS_SUCCESS;
}

NTSTATUS SYSAPI CloseAlgorithmProvider(void* hAlgorithm, std::uint32_t) {
    // Nothing is released, so hashes already created stay usable after the close.
    return hAlgorithm == &Sha256Algorithm ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

}  // namespace

void* HashEntryPoint(const char* routine) {
    const std::string_view name = routine != nullptr ? routine : "";
    if (name == "BCryptOpenAlgorithmProvider") return EntryPoint<BCryptOpenAlgorithmProvider_fn>(&OpenAlgorithmProvider);
    if (name == "BCryptGetProperty") return EntryPoint<BCryptGetProperty_fn>(&GetProperty);
    if (name == "BCryptCreateHash") return EntryPoint<BCryptCreateHash_fn>(&CreateHash);
    if (name == "BCryptHashData") return EntryPoint<BCryptHashData_fn>(&HashData);
    if (name == "BCryptFinishHash") return EntryPoint<BCryptFinishHash_fn>(&FinishHash);
    if (name == "BCryptDestroyHash") return EntryPoint<BCryptDestroyHash_fn>(&DestroyHash);
    if (name == "BCryptCloseAlgorithmProvider") return EntryPoint<BCryptCloseAlgorithmProvider_fn>(&CloseAlgorithmProvider);
    return nullptr;
}

}  // namespace os::openssl
