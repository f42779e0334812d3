/*
 * Fills the one AppContext from compile-time macros and fixed strings. The policy and the update
 * endpoint come from the server URL's origins, and the icon is decoded at the desktop's size.
 */
#include "context/app_context.h"

#include "build_config.h"
#include "context/icon.h"
#include "context/ipc_origins.h"
#include "context/policy.h"

namespace ostrel {

AppContext build_app_context(const EmbeddedTable& table, std::span<const PageScript> scripts,
                             int icon_metric_width, int icon_metric_height) {
  AppContext ctx;
  Config& c = ctx.config;
  c.product_name = "Ostrel";
  c.version = OSTREL_VERSION;
  c.identifier = "net.ostrel.client";
  c.server_url = OSTREL_SERVER_URL;
  // The build refuses a server URL that is not a bare http(s) origin.
  const ServerOrigins origins = server_origins(c.server_url).value_or(ServerOrigins{});
  c.csp = base_policy(origins, kIpcOrigins);
  c.updater.endpoints = {origins.http + "/app/latest.json"};
  c.updater.public_key = OSTREL_UPDATE_PUBKEY;

  // Only a pointer and spans are kept, so the table and scripts must outlive the context.
  ctx.files = &table;
  ctx.icon_file = embedded_icon_file();
  // A metric of 0 or less becomes 32, so the 32 by 32 image is looked for.
  ctx.default_icon = load_icon(ctx.icon_file, icon_size_from_metric(icon_metric_width),
                               icon_size_from_metric(icon_metric_height));

  ctx.package = PackageInfo{"Ostrel", OSTREL_VERSION, "", "Ostrel pour Linux", "ostrel"};
  ctx.page_scripts = scripts;
  return ctx;
}

}  // namespace ostrel
