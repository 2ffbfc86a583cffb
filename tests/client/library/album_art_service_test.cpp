/*
 * Checks how AlbumArtService turns a host and a clip id into a cover address. configure() sets the
 * host, a HostScope clears it when another address is dialled, and local cover files answer while
 * no host is set.
 */
#include "services/library/album_art_service.h"

#include <gtest/gtest.h>

namespace {

TEST(AlbumArtService, AddressesFollowTheConfiguredHost)
{
    struct Case
    {
        const char *host;
        const char *clipId;
        const char *url;
    };
    // The host is trimmed, and an IPv6 address gets brackets unless it has them. The clip id is
    // encoded as one path segment, so its slash becomes %2F. The blank host comes last and must
    // clear the address set by the row before.
    const Case cases[] = {
        {"  192.168.1.20 ", "c1", "http://192.168.1.20:6790/images/c1.png"},
        {"studio.local", "a b/c", "http://studio.local:6790/images/a%20b%2Fc.png"},
        {"studio.local", "it's(1)!", "http://studio.local:6790/images/it's(1)!.png"},
        {"fe80::1", "c1", "http://[fe80::1]:6790/images/c1.png"},
        {"[::1]", "c1", "http://[::1]:6790/images/c1.png"},
        {"   ", "c1", ""},
    };
    AlbumArtService service(nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        service.configure(QString::fromUtf8(c.host));
        EXPECT_EQ(service.getImageUrl(QString::fromUtf8(c.clipId)), QString::fromUtf8(c.url));
        EXPECT_EQ(service.hasSource(), *c.url != '\0');
    }
}

TEST(AlbumArtService, OnlyARealChangeRaisesChanges)
{
    AlbumArtService service(nullptr, 7001);
    service.configure(QStringLiteral("host-a"));
    EXPECT_EQ(service.baseUrl(), "http://host-a:7001");
    const auto before = service.changes();
    service.configure(QStringLiteral(" host-a "));
    EXPECT_EQ(service.changes(), before);
    service.configure(QStringLiteral("host-b"));
    EXPECT_EQ(service.changes(), before + 1);
}

TEST(AlbumArtService, ADialledHostChangeClearsTheBaseAnotherInstallAtTheSameAddressKeepsIt)
{
    // Built before the service, which is given a pointer to it and is therefore destroyed first.
    HostScope scope;
    AlbumArtService service(&scope);
    scope.sessionDials(QStringLiteral("10.0.0.5:6789"));
    service.configure(QStringLiteral("10.0.0.5"));
    scope.hostStated(QStringLiteral("10.0.0.5:6789"), QStringLiteral("install-1"));
    scope.hostStated(QStringLiteral("10.0.0.5:6789"), QStringLiteral("install-2"));
    EXPECT_EQ(service.baseUrl(), "http://10.0.0.5:6790");

    // Dialling a new address empties the base at once, so no cover address points at the old host
    // before the next configure().
    scope.sessionDials(QStringLiteral("10.0.0.9:6789"));
    EXPECT_EQ(service.baseUrl(), "");
    EXPECT_EQ(service.getImageUrl(QStringLiteral("c1")), "");
}

TEST(AlbumArtService, LocalCoversServeOnlyWithoutAHost)
{
    AlbumArtService service(nullptr);
    service.setLocalCovers(std::map<QString, QString>{{QStringLiteral("c1"), QStringLiteral("/covers/c1.jpg")}});
    EXPECT_EQ(service.getImageUrl(QStringLiteral("c1")), "file:///covers/c1.jpg");
    EXPECT_EQ(service.getImageUrl(QStringLiteral("c2")), "");
    // The host takes over even for c1, which still has a local file.
    service.configure(QStringLiteral("h"));
    EXPECT_EQ(service.getImageUrl(QStringLiteral("c1")), "http://h:6790/images/c1.png");
}

} // namespace
