/*
 * Checks a host reply field by field and turns it into a ProcessingPosture, and words its device
 * choices for display. fromReply goes through the status, the required fields and the optional
 * ones in order, with parseSelection handling each model record, and the first broken rule throws
 * through fail. The label and fallback methods work on such records later, and deviceLabel relies
 * on the backend and vendor being values that parseSelection accepts.
 */
#include "models/library/processing_posture.h"

#include <array>
#include <stdexcept>

namespace {

std::string typed(const json::value &value)
{
    return std::string(jsonTypeName(value)) + ": " + jsonValueText(value).toStdString();
}

// Being noreturn lets callers use a pointer or optional right after the check that calls this,
// with no return of their own.
[[noreturn]] void fail(const std::string &message)
{
    throw PostureWireException(message);
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> allowed)
{
    for (auto a : allowed)
        if (value == a)
            return true;
    return false;
}

// value may be null, which ends in the missing quality error. A quality_class of null is accepted
// and leaves qualityClass empty, but an absent one is refused. Past that check obj is known to be
// non-null, since quality can only come from it.
ProcessingModelSelection parseSelection(const json::value *value)
{
    const auto *obj = value ? value->if_object() : nullptr;
    const auto *quality = obj ? jsonMember(*obj, "quality_class") : nullptr;
    if (!quality)
        fail("processing model quality is missing");
    ProcessingModelSelection selection;
    if (!quality->is_null()) {
        const auto *q = quality->if_string();
        if (!q || !oneOf(*q, {"high", "medium", "low"}))
            fail("processing model quality is invalid");
        selection.qualityClass = toQString(*q);
    }
    const auto backend = jsonString(*obj, "backend");
    if (!backend || !oneOf(*backend, {"cpu", "cuda", "mps", "rocm", "vulkan"}))
        fail("processing model backend is invalid");
    selection.backend = toQString(*backend);
    // Vulkan runs on cards of more than one maker, so the vendor is required here; for other
    // backends it is not read and stays empty.
    if (*backend == "vulkan") {
        const auto vendor = jsonString(*obj, "gpu_vendor");
        if (!vendor || !oneOf(*vendor, {"amd", "nvidia"}))
            fail("Vulkan GPU vendor is invalid");
        selection.gpuVendor = toQString(*vendor);
    }
    // Absent and null both leave the code empty. Any string is accepted, and fallbackLine gives no
    // sentence for a code it does not know.
    if (const auto *code = jsonMember(*obj, "gpu_fallback_code"); code && !code->is_null()) {
        if (!code->is_string())
            fail("processing model fallback code is invalid");
        selection.gpuFallbackCode = toQString(code->get_string());
    }
    return selection;
}

} // namespace

// A null value counts as absent, so a null message with a code of 5 gives the text of 5.
QString replyMessageOrCode(const json::object &reply)
{
    for (const char *key : {"message", "code", "error"})
        if (const auto *v = jsonMember(reply, key); v && !v->is_null())
            return jsonValueText(*v);
    return QStringLiteral("(no message)");
}

ProcessingPosture ProcessingPosture::fromReply(const json::object &reply)
{
    // An empty optional also compares unequal, so a reply without a status is refused like a
    // failed one.
    if (jsonString(reply, "status") != std::optional<std::string_view>("success"))
        fail("the host refused the posture read: " + replyMessageOrCode(reply).toStdString());

    ProcessingPosture p;
    const auto *posture = jsonMember(reply, "posture");
    const auto *postureText = posture ? posture->if_string() : nullptr;
    if (!postureText || !oneOf(*postureText, {"full", "fast_start", "pinned_main_only", "main_only_host"}))
        fail("posture is missing or unrecognised (got " + (posture ? jsonValueText(*posture).toStdString() : "null")
             + ") — this client renders a different sentence per posture and has none for that");
    p.posture = toQString(*postureText);

    // Each key is paired with the address of its field in p, so one loop can check and fill all
    // three.
    const std::array<std::pair<const char *, bool *>, 3> required = {
        {{"pin_main_only", &p.pinMainOnly},
         {"fast_start_light_intake", &p.fastStartLightIntake},
         {"light_admission_active", &p.lightAdmissionActive}}};
    for (const auto &[key, field] : required) {
        const auto *v = jsonMember(reply, key);
        if (!v || !v->is_bool())
            fail(std::string(key) + " is missing or not a bool (got " + (v ? typed(*v) : std::string("null: null"))
                 + ")");
        *field = v->get_bool();
    }
    const std::array<std::pair<const char *, std::optional<bool> *>, 2> optional = {
        {{"idle_processing_enabled", &p.idleProcessingEnabled}, {"process_all_asap", &p.processAllAsap}}};
    for (const auto &[key, field] : optional) {
        // An absent key leaves the field unset, which stays distinct from false, while an explicit
        // null fails as a non-bool.
        const auto *v = jsonMember(reply, key);
        if (!v)
            continue;
        if (!v->is_bool())
            fail(std::string(key) + " was sent but is not a bool (got " + typed(*v) + ")");
        *field = v->get_bool();
    }
    if (const auto *models = jsonMember(reply, "processing_models")) {
        const auto *obj = models->if_object();
        if (!obj)
            fail("processing_models is not an object");
        // Braces evaluate left to right, so when both records are bad the separation error is the
        // one thrown. Both are needed once processing_models is sent.
        p.processingModels = ProcessingModels{parseSelection(jsonMember(*obj, "separation")),
                                              parseSelection(jsonMember(*obj, "stt"))};
    }
    // All three counts must be valid if sent, though only gpu_redo_pending is kept.
    for (const char *key : {"clips_on_gpu", "clips_on_cpu_fallback", "gpu_redo_pending"}) {
        const auto *v = jsonMember(reply, key);
        if (!v)
            continue;
        const auto whole = v->is_int64() ? std::optional(v->get_int64()) : std::nullopt;
        if (!whole || *whole < 0)
            fail(std::string(key) + " was sent but is not a non-negative integer (got " + typed(*v) + ")");
        if (std::string_view(key) == "gpu_redo_pending")
            p.gpuRedoPending = static_cast<int>(*whole);
    }
    return p;
}

QString ProcessingModelSelection::deviceLabel() const
{
    if (backend == QLatin1String("cpu"))
        return QStringLiteral("Processor");
    if (backend == QLatin1String("cuda"))
        return QStringLiteral("NVIDIA graphics card");
    if (backend == QLatin1String("mps"))
        return QStringLiteral("Apple graphics chip");
    if (backend == QLatin1String("rocm"))
        return QStringLiteral("AMD graphics card");
    if (backend == QLatin1String("vulkan")) {
        // An unset vendor compares unequal to both names and ends in the throw.
        if (gpuVendor == QStringLiteral("amd"))
            return QStringLiteral("AMD graphics card");
        if (gpuVendor == QStringLiteral("nvidia"))
            return QStringLiteral("NVIDIA graphics card");
        throw std::logic_error("Unrecognized Vulkan GPU vendor");
    }
    throw std::logic_error("Unrecognized processing backend");
}

std::optional<QString> ProcessingModelSelection::fallbackLine() const
{
    if (!gpuFallbackCode)
        return std::nullopt;
    const QString &code = *gpuFallbackCode;
    if (code == QLatin1String("card_too_small"))
        return QStringLiteral("Your graphics card doesn't have enough memory, so songs are prepared on the processor.");
    if (code == QLatin1String("card_unsupported") || code == QLatin1String("runtime_locked"))
        return QStringLiteral("Tavolune can't use your graphics card, so songs are prepared on the processor.");
    if (code == QLatin1String("driver_unavailable") || code == QLatin1String("runtime_missing"))
        return QStringLiteral("Tavolune couldn't start the graphics card, so songs are prepared on the processor. "
                              "Updating your graphics driver or reinstalling Tavolune may help.");
    if (code == QLatin1String("card_not_answering"))
        return QStringLiteral("The graphics card didn't respond, so songs are prepared on the processor.");
    // An unlisted code gives no sentence instead of throwing, because parsing lets any string
    // through.
    return std::nullopt;
}
