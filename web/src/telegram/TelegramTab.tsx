/** The Telegram tab: the live monitor panel of the open case. */
export function TelegramTab() {
  return null;
}
