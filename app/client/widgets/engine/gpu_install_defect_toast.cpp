/*
 * Watches the mix store's health and raises a notice when it reports a GPU install defect. A first
 * deferred check and every later store change both end in check(), which passes the defect's
 * signature and sentence to the once-per-host helper. The claims object decides whether that
 * signature still needs showing.
 */
#include "widgets/engine/gpu_install_defect_toast.h"

#include "generated/product_copy.h"
#include "state/host_scope.h"
#include "state/mix/mix_store.h"
#include "widgets/host_scope/host_scope_helpers.h"
#include "widgets/kit/after_frame.h"
#include "widgets/kit/overlay_layer.h"
#include "widgets/style/palette.h"

GpuInstallDefectToast::GpuInstallDefectToast(MixStore *mixStore, OncePerHost &claims, QWidget *parent)
    : QWidget(parent)
    , m_store(mixStore)
    , m_claims(claims)
{
    setObjectName(QStringLiteral("gpu-install-defect-toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(0, 0);
    if (mixStore)
        connect(mixStore, &MixStore::changed, this, &GpuInstallDefectToast::check);
    // The store may already hold a defect and send no further change, so one check runs without
    // waiting for a signal.
    afterFrame(this, [this] { check(); });
}

OncePerHost &GpuInstallDefectToast::sharedClaims(const HostScope &scope)
{
    // Only the first call's scope reaches the constructor; later calls get the same object
    // whatever scope they pass.
    static OncePerHost claims(scope);
    return claims;
}

QString GpuInstallDefectToast::sentenceFor(const MixStore &store)
{
    const auto &defect = store.health().gpuInstallDefect;
    if (!defect)
        return {};
    return defect->torchCudaBuild ? ProductCopy::gpuDefectReinstallOrDriver(defect->displayName())
                                  : ProductCopy::gpuDefectReinstall(defect->displayName());
}

void GpuInstallDefectToast::check()
{
    if (!m_store)
        return;
    const auto &defect = m_store->health().gpuInstallDefect;
    if (!defect)
        return;
    showOncePerHostNotice(m_claims, defect->signature(), parentWidget(), sentenceFor(*m_store),
                          QStringLiteral("gpu-install-defect-bar"), QStringLiteral("gpu-install-defect-dismiss"));
}
