// submit-feedback as the hosted project runs it: the deployable function file
// (supabase/functions/submit-feedback) served through the edge adapter, with every accepted
// report kept where the tests read it (control route GET /__standin/feedback). Keyless calls name
// no tenant, so the reports are kept for the whole service; a call that carries a known
// publishable key is marked with its tenant.
import { feedbackHandler } from "../../supabase/functions/submit-feedback/index.ts";
import type { EdgeHandler } from "./edge.ts";

const keptAtMost = 1000;

export interface FeedbackRecord {
  seq: number;
  at: string;
  tenant: string | null;
  origin: string | null;
  sentAuthorization: boolean;
  sentApikey: boolean;
  report: Record<string, unknown>;
}

const records: FeedbackRecord[] = [];
let seq = 0;

export function feedbackRecords(since = 0): FeedbackRecord[] {
  return records.filter((r) => r.seq > since);
}

// The function for reports that name `tenant` (by the key they carry), or none.
export function feedbackFunction(tenantOf: (req: Request) => string | null): EdgeHandler {
  return feedbackHandler({
    now: () => Date.now(),
    async keep(kept, req) {
      records.push({ seq: ++seq, at: new Date().toISOString(), tenant: tenantOf(req), ...kept });
      if (records.length > keptAtMost) records.shift();
    },
  });
}
