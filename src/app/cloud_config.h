#pragma once
// The replies of `check_cloud_config` and `get_backend_settings`; both belong to the backend client.
#include "app/binding.h"
#include "cloud/client/config.h"

namespace tobrel::app {

using cloud::check_cloud_config;
using cloud::CloudConfigStatus;
using cloud::env_or_default;
using cloud::public_backend_settings;
using cloud::PublicBackendSettings;
using cloud::SUPABASE_ANON_KEY_VAR;
using cloud::SUPABASE_URL_VAR;

template <> struct ReplyWriter<CloudConfigStatus> {
    static void write(json::Writer& w, const CloudConfigStatus& s);
};

template <> struct ReplyWriter<PublicBackendSettings> {
    static void write(json::Writer& w, const PublicBackendSettings& s);
};

} // namespace tobrel::app
