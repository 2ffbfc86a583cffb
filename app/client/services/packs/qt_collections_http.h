#pragma once

#include "services/packs/collections_http.h"

class QNetworkAccessManager;

/// The pack service over Qt's network access. Follows no redirect (the JSON requests carry the
/// account's token, which must not reach another origin) and fetches only http and https addresses.
class QtCollectionsHttp final : public CollectionsHttp
{
public:
    explicit QtCollectionsHttp(QNetworkAccessManager &network);
    [[nodiscard]] CollectionsExchangePtr get(const CollectionsHttpRequest &request) override;

private:
    QNetworkAccessManager &m_network;
};
