#pragma once

#include <juce_core/juce_core.h>

struct evp_md_ctx_st;

namespace quiapp
{
/** SHA-256 through libcrypto, which is opened the first time a checksum is needed rather than when
    the app starts. Feed it bytes as they come, then take the digest once. */
class Sha256 final
{
public:
    Sha256();
    ~Sha256();

    /** False when libcrypto could not be loaded or set up; nothing is hashed then. */
    bool isReady() const noexcept { return context != nullptr; }

    void update (const void* data, size_t size);

    /** Hashes what the stream holds from its position to its end; false when a read fails. */
    bool update (juce::InputStream& in);

    /** The digest as 64 lower-case hex digits, or empty when not ready. Call once. */
    juce::String finish();

private:
    evp_md_ctx_st* context = nullptr;

    Sha256 (const Sha256&) = delete;
    Sha256& operator= (const Sha256&) = delete;
};
} // namespace quiapp
