// Menu ids whose action is part of the page. Tool dialogs that come later
// register their id here; until then their items and buttons show disabled.
export const AVAILABLE_MENU_IDS = new Set<string>(["rotateAll", "redact", "ai", "aiFull"]);
