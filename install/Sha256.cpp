/*
 * Computes a SHA-256 digest through libcrypto's EVP calls, reached by function pointers found at
 * run time. The constructor prepares a context, the updates feed it, and finish turns it into text
 * and gives it up. A null context means there is nothing to hash with: bytes given to update are
 * then dropped and finish returns an empty string.
 */
#include "install/Sha256.h"
#include "app/RuntimeLibrary.h"

#include <openssl/evp.h>

namespace quiapp
{
namespace
{
    struct CryptoApi
    {
        decltype (&EVP_MD_CTX_new) contextNew = nullptr;
        decltype (&EVP_MD_CTX_free) contextFree = nullptr;
        decltype (&EVP_sha256) sha256 = nullptr;
        decltype (&EVP_DigestInit_ex) digestInit = nullptr;
        decltype (&EVP_DigestUpdate) digestUpdate = nullptr;
        decltype (&EVP_DigestFinal_ex) digestFinal = nullptr;
    };

    // Only a download with a catalogue checksum needs libcrypto; a start never does.
    const CryptoApi* loadCrypto()
    {
        static juce::DynamicLibrary library;
        static CryptoApi api;
        // Runs once per process, and the chain stops at the first name that is missing. A failure
        // is kept as well, so later calls get null without trying again.
        static const bool loaded = library.open ("libcrypto.so.3")
                                   && findFunction (library, api.contextNew, "EVP_MD_CTX_new")
                                   && findFunction (library, api.contextFree, "EVP_MD_CTX_free")
                                   && findFunction (library, api.sha256, "EVP_sha256")
                                   && findFunction (library, api.digestInit, "EVP_DigestInit_ex")
                                   && findFunction (library, api.digestUpdate, "EVP_DigestUpdate")
                                   && findFunction (library, api.digestFinal, "EVP_DigestFinal_ex");

        return loaded ? &api : nullptr;
    }
} // namespace

Sha256::Sha256()
{
    if (const auto* api = loadCrypto())
    {
        context = api->contextNew();

        // EVP calls report success as 1. A context that could not be set up is freed here, so
        // isReady then says false.
        if (context != nullptr && api->digestInit (context, api->sha256(), nullptr) != 1)
        {
            api->contextFree (context);
            context = nullptr;
        }
    }
}

Sha256::~Sha256()
{
    // finish leaves the context null, so it is not freed twice.
    if (context != nullptr)
        loadCrypto()->contextFree (context);
}

void Sha256::update (const void* data, size_t size)
{
    if (context != nullptr && size > 0)
        loadCrypto()->digestUpdate (context, data, size);
}

bool Sha256::update (juce::InputStream& in)
{
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const auto got = in.read (buffer.get(), 65536);

        if (got < 0)
            return false;

        if (got == 0)
            return in.isExhausted(); // a failed read also gives 0

        update (buffer.get(), (size_t) got);
    }
}

juce::String Sha256::finish()
{
    if (context == nullptr)
        return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const auto* api = loadCrypto();
    const auto done = api->digestFinal (context, digest, &length) == 1;

    // Given up even when the digest failed; a second finish then returns an empty string.
    api->contextFree (context);
    context = nullptr;

    // Group size 0 puts no spaces between bytes: 32 bytes give 64 digits.
    return done ? juce::String::toHexString (digest, (int) length, 0) : juce::String();
}
} // namespace quiapp
