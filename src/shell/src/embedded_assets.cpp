#include "shell/embedded_assets.hpp"

#include "assets/web_asset_store.hpp"

namespace velkor_tarvo::shell {

std::shared_ptr<const platform::AssetSource> embedded_web_assets() {
  return assets::web_asset_store();
}

}  // namespace velkor_tarvo::shell
