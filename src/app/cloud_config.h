#pragma once
// The reply of `check_cloud_config`; the check itself belongs to the backend client.
#include "app/binding.h"
#include "cloud/client/config.h"

namespace tobrel::app {

using cloud::check_cloud_config;
using cloud::CloudConfigStatus;
using cloud::env_or_default;
using cloud::SUPABASE_ANON_KEY_VAR;
using cloud::SUPABASE_URL_VAR;

template <> struct ReplyWriter<CloudConfigStatus> {
    static void write(json::Writer& w, const CloudConfigStatus& s);
};

} // namespace tobrel::app
