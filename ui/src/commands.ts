// The native commands the pages call, each with the argument keys it takes. The page build checks
// these rows against the app's command table, so a command renamed or re-keyed there stops the build.
export const kCommands = {
  // The setup page
  quit_app: [],
  expand_setup: ["expanded", "animate"],
  console_address: [],
  link_device: ["address"],
  open_console: ["address", "access", "remember", "showChat"],
  access_saved: ["address"],
  cancel_connection: [],
  // The consent page
  desktop_return: ["presentation"],
  desktop_permissions: ["presentation", "approved"],
  desktop_permission_status: ["presentation"],
  desktop_restart: ["presentation"],
  desktop_stop: ["presentation"],
  desktop_consent: ["presentation", "approved", "mode", "durationSeconds", "duration"],
  desktop_pair_pending: ["presentation"],
  // The workspace page
  workspace_handshake: ["protocol", "uiVersion"],
  workspace_request: ["nonce", "path", "method", "accept", "body"],
  workspace_save: ["nonce", "name", "bytes"],
  workspace_share: ["nonce", "name", "bytes", "sha256"],
  workspace_notifications: ["nonce", "workerId", "enabled", "review"],
  workspace_notify: ["nonce", "reference", "language"],
} as const satisfies Record<string, readonly string[]>;

export type Command = keyof typeof kCommands;
export type CommandKey<C extends Command> = (typeof kCommands)[C][number];
export type CommandArgs<C extends Command> = { [K in CommandKey<C>]?: unknown };

// An argument object `A` that has no key but the `Allowed` ones. TypeScript checks extra keys only
// on an object literal written in the call; this types every other key `never`, so an object built
// in a variable, spread, cast or returned by a function is held to the same keys. `A` must be the
// argument's own type, inferred without a bound: an object failing a bound would be read as the
// bound itself and pass unchecked.
export type OnlyKeys<A, Allowed extends PropertyKey> = A & { [K in Exclude<keyof A, Allowed>]: never };
