// The back end's command table and the page's plugin grants, as the fixture written from the C++
// table holds them.
import table from "../../../../tests/fixtures/command_table.json";

export type ArgKindName = "text" | "boolean" | "u64" | "textList" | "json" | "record" | "recordList" | "wholeRequest";

export interface FixtureArg {
  key: string;
  kind: ArgKindName;
  optional: boolean;
  type?: string;
  expecting?: string;
  itemExpecting?: string;
}

export interface FixtureCommand {
  name: string;
  runs: "ui" | "task";
  reply: "json" | "bytes";
  args: FixtureArg[];
}

export const FIXTURE_COMMANDS: readonly FixtureCommand[] = table.commands as FixtureCommand[];
export const PLUGIN_GRANTS: ReadonlySet<string> = new Set(table.pluginGrants);

const byName = new Map(FIXTURE_COMMANDS.map((c) => [c.name, c]));
export function fixtureCommand(name: string): FixtureCommand | undefined {
  return byName.get(name);
}
