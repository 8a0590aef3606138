// Whether this build has a cloud backend, for the screens that would otherwise offer a sign-in that
// can only fail.
import { useEffect, useState } from "react";
import { invoke } from "../../platform/bridge";

export const NO_CLOUD_IN_BUILD = "Cloud sync is not available in this build";

// Whether this build has a cloud backend to sign in to: null until the back end has answered (or
// when it could not), which keeps the sign-in button.
export function useCloudConfigured(): boolean | null {
  const [configured, setConfigured] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    invoke("check_cloud_config").then(
      (c) => live && setConfigured(c.isConfigured === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return configured;
}
