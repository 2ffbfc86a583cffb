// The pack index envelope, its body and a pack manifest from untrusted bytes: the first byte picks
// which. Every failure must be a CollectionsError; nothing may crash.
#include "kit/digests.h"
#include "kit/json.h"
#include "models/packs/collection_manifest.h"
#include "models/packs/collections_errors.h"
#include "models/packs/collections_index.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    // Any 32 bytes: the fuzzer cannot forge a signature, so envelopes end at the signature check or earlier.
    const QByteArray key(32, '\x5a');
    try {
        switch (data[0] % 3) {
        case 0: {
            auto parsed = parseJson(bytes.toStdString());
            if (parsed)
                (void)verifyCollectionsIndex(*parsed, key);
            break;
        }
        case 1: {
            auto parsed = parseJson(bytes.toStdString());
            if (parsed) {
                (void)parseCollectionsIndexBody(*parsed);
                (void)parseCollectionPlan(*parsed);
            }
            break;
        }
        default:
            (void)CollectionManifest::fromVerifiedBytes(bytes, sha256Hex(bytes));
            break;
        }
    } catch (const CollectionsError &) {
    }
    return 0;
}
