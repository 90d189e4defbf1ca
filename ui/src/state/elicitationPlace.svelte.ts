// Where the MCP servers' requests for information are shown. They name no conversation, so
// they show with the open chat's waiting cards; while no chat is in view (no chat is open, or
// another screen lies over it) they show in a panel of their own, so that none waits unseen.
class ElicitationPlace {
  /** True while the open chat's cards cannot be seen or reached. */
  away = $state(false);
}

export const elicitationPlace = new ElicitationPlace();
