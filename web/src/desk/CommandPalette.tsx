import { Command, defaultFilter } from "cmdk";
import { useEffect, useRef, useState } from "react";
import { Crown, Download, Eye, FileText, Flag, Link, Radar, Search, Settings, Waves, Zap, type LucideIcon } from "lucide-react";
import type { Dictionary } from "../i18n";
import { useDictionary } from "../ui/useDictionary";
import { KeyCaps } from "../ui/KeyCaps";
import { DialogFrame } from "../ui/DialogFrame";

interface PaletteItem {
  id: string;
  label: (t: Dictionary) => string;
  keywords: string;
  sends: string;
  icon: LucideIcon;
}

const actionItems: readonly PaletteItem[] = [
  { id: "scan", label: (t) => t.commandPalette.commands.scan, keywords: "scan handle target account graph", sends: "scan", icon: Radar },
  {
    id: "correlate",
    label: (t) => t.commandPalette.commands.correlate,
    keywords: "correlate linked accounts graph",
    sends: "correlate linked accounts",
    icon: Link,
  },
  { id: "watch", label: (t) => t.commandPalette.commands.watch, keywords: "watch keyword photo manda", sends: 'watch keyword "send photo"', icon: Eye },
  {
    id: "brief",
    label: (t) => t.commandPalette.commands.brief,
    keywords: "brief generate ngo review",
    sends: "generate brief for NGO review",
    icon: FileText,
  },
  { id: "export-pdf", label: (t) => t.commandPalette.commands.exportPdf, keywords: "export pdf packet review", sends: "export pdf", icon: Download },
  { id: "telegram", label: (t) => t.nav.telegram, keywords: "telegram monitor chat join", sends: "open telegram", icon: Eye },
  {
    id: "settings",
    label: (t) => t.commandPalette.commands.openSettings,
    keywords: "open settings preferences config",
    sends: "open settings",
    icon: Settings,
  },
];

const themeItems: readonly PaletteItem[] = [
  {
    id: "theme-drovant",
    label: (t) => t.commandPalette.commands.themeDrovant,
    keywords: "theme drovant industrial impact paper",
    sends: "switch to drovant theme",
    icon: Zap,
  },
  {
    id: "theme-mykonos",
    label: (t) => t.commandPalette.commands.themeMykonos,
    keywords: "theme mykonos athens light aegean",
    sends: "switch to mykonos theme",
    icon: Waves,
  },
  {
    id: "theme-monaco",
    label: (t) => t.commandPalette.commands.themeMonaco,
    keywords: "theme monaco azur dark red",
    sends: "switch to monaco theme",
    icon: Crown,
  },
  { id: "theme-angola", label: (t) => t.commandPalette.commands.themeAngola, keywords: "theme angola gold dark", sends: "switch to angola theme", icon: Flag },
];

const EASE = [0.16, 1, 0.3, 1] as const;

interface Props {
  open: boolean;
  onOpenChange(open: boolean): void;
  onSelect(text: string): void;
}

/** The widget ranks items inside a group but leaves the groups in place, so the group holding
 *  the best match is put first here. */
function rankedGroups(t: Dictionary, search: string): { heading: string; items: readonly PaletteItem[] }[] {
  const groups = [
    { heading: t.commandPalette.groups.actions, items: actionItems },
    { heading: t.commandPalette.groups.themes, items: themeItems },
  ];
  if (search.trim() === "") return groups;
  const best = (items: readonly PaletteItem[]) =>
    Math.max(...items.map((item) => defaultFilter(item.label(t), search, item.keywords.split(" "))));
  return groups.map((group) => ({ group, score: best(group.items) })).sort((a, b) => b.score - a.score).map((g) => g.group);
}

export function CommandPalette({ open, onOpenChange, onSelect }: Props) {
  const t = useDictionary();
  const [search, setSearch] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!open) setSearch("");
  }, [open]);

  function choose(item: PaletteItem) {
    onSelect(item.sends);
    onOpenChange(false);
  }

  function group(heading: string, items: readonly PaletteItem[]) {
    return (
      <Command.Group key={heading} heading={heading} className="command-palette-group">
        {items.map((item) => {
          const label = item.label(t);
          const Icon = item.icon;
          return (
            <Command.Item
              key={item.id}
              value={label}
              keywords={item.keywords.split(" ")}
              className="command-palette-item"
              onSelect={() => choose(item)}
            >
              <span className="command-palette-item-icon">
                <Icon size={14} />
              </span>
              <span className="command-palette-item-label">{label}</span>
              <span className="command-palette-item-kbd">
                <KeyCaps keys={["↵"]} />
              </span>
            </Command.Item>
          );
        })}
      </Command.Group>
    );
  }

  return (
    <DialogFrame
      open={open}
      onClose={() => onOpenChange(false)}
      kind="palette"
      initialFocus={input}
      backdropClassName="command-palette-backdrop"
      backdropTestId="command-palette-backdrop"
      closeOn="click"
      panelClassName="command-palette-shell"
      label={t.commandPalette.title}
      from={{ scale: 0.98, y: -12 }}
      duration={0.16}
      ease={EASE}
    >
      <Command
        className="command-palette"
        label={t.commandPalette.title}
        loop
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            onOpenChange(false);
          }
        }}
      >
        <div className="command-palette-header">
          <div className="command-palette-search-row">
            <Search size={16} className="command-palette-search-icon" />
            <Command.Input
              ref={input}
              autoFocus
              className="command-palette-input"
              placeholder={t.commandPalette.searchPlaceholder}
              value={search}
              onValueChange={setSearch}
            />
            <span className="hidden sm:inline-flex">
              <KeyCaps keys={["esc"]} />
            </span>
          </div>
          <div className="command-palette-title">{t.commandPalette.title}</div>
        </div>
        <Command.List className="command-palette-list">
          <Command.Empty className="command-palette-empty">{t.commandPalette.empty}</Command.Empty>
          {rankedGroups(t, search).map((g) => group(g.heading, g.items))}
        </Command.List>
        <div className="command-palette-footer">
          <span className="command-palette-footer-hint">
            <KeyCaps keys={["↑", "↓"]} />
            {t.commandPalette.footerNavigate}
          </span>
          <span className="command-palette-footer-hint">
            <KeyCaps keys={["↵"]} />
            {t.commandPalette.footerSelect}
          </span>
          <span className="command-palette-footer-hint">
            <KeyCaps keys={["esc"]} />
            {t.commandPalette.footerClose}
          </span>
        </div>
      </Command>
    </DialogFrame>
  );
}
