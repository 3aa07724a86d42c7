// The A4 memorandum. Only the two standard faces are used, not embedded, so every text goes
// through `toStandardFaceText` first. The fixed labels stay English whatever the brief's language.
import type { ReactNode } from "react";
import { Document, Page, StyleSheet, Text, View } from "@react-pdf/renderer";
import type { BriefData, BriefSection } from "../types";
import { toStandardFaceText as t } from "./standardText";

const BRAND_LINE = "Lumivane · DROVANT Studio";
export const FOOTER_LEFT = "Confidential · Human review required";
export const FOOTER_RIGHT = "lumivane · open source";

const briefStyles = StyleSheet.create({
  page: {
    paddingTop: 52,
    paddingBottom: 56,
    paddingLeft: 52,
    paddingRight: 52,
    fontFamily: "Helvetica",
    fontSize: 10,
    color: "#171717",
    lineHeight: 1.55,
  },
  brandRow: { flexDirection: "row", justifyContent: "space-between", alignItems: "flex-start", marginBottom: 28 },
  brand: { fontSize: 8, lineHeight: 1.4, letterSpacing: 1.2, color: "#737373", textTransform: "uppercase", flexShrink: 0, marginRight: 16 },
  reference: { fontSize: 9, lineHeight: 1.4, color: "#525252", textAlign: "right" },
  // In the brand row the reference takes the width the brand leaves, and wraps inside it.
  brandReference: { flexGrow: 1, flexShrink: 1, flexBasis: 0 },
  title: { fontFamily: "Helvetica-Bold", fontSize: 20, lineHeight: 1.25, color: "#0a0a0a", marginBottom: 8 },
  summaryBox: {
    marginTop: 18,
    marginBottom: 24,
    padding: 14,
    backgroundColor: "#fafafa",
    borderLeftWidth: 3,
    borderLeftStyle: "solid",
    borderLeftColor: "#ff6b2c",
  },
  summaryLabel: { fontSize: 8, lineHeight: 1.4, letterSpacing: 1, textTransform: "uppercase", color: "#737373", marginBottom: 6 },
  summaryText: { fontSize: 10.5, lineHeight: 1.55, color: "#262626" },
  keywords: { flexDirection: "row", flexWrap: "wrap", gap: 6, marginTop: 4, marginBottom: 18 },
  keyword: {
    fontSize: 8.5,
    lineHeight: 1.4,
    paddingTop: 3,
    paddingBottom: 3,
    paddingLeft: 8,
    paddingRight: 8,
    backgroundColor: "#f5f5f5",
    color: "#525252",
    borderRadius: 10,
  },
  section: { marginBottom: 18 },
  sectionTitle: {
    fontFamily: "Helvetica-Bold",
    fontSize: 11,
    lineHeight: 1.4,
    color: "#0a0a0a",
    marginBottom: 8,
    paddingBottom: 4,
    borderBottomWidth: 0.5,
    borderBottomStyle: "solid",
    borderBottomColor: "#e5e5e5",
  },
  item: { fontSize: 10, lineHeight: 1.55, marginBottom: 6, paddingLeft: 10, color: "#404040" },
  disclaimer: {
    marginTop: 8,
    padding: 12,
    backgroundColor: "#fffbeb",
    borderWidth: 0.5,
    borderStyle: "solid",
    borderColor: "#fde68a",
    fontSize: 8.5,
    lineHeight: 1.5,
    color: "#57534e",
  },
  footer: {
    position: "absolute",
    bottom: 28,
    left: 52,
    right: 52,
    fontSize: 8,
    lineHeight: 1.4,
    color: "#a3a3a3",
    borderTopWidth: 0.5,
    borderTopStyle: "solid",
    borderTopColor: "#e5e5e5",
    paddingTop: 8,
    flexDirection: "row",
    justifyContent: "space-between",
  },
});

const s = briefStyles;

function SectionItem({ text }: { text: string }) {
  return (
    <Text style={s.item} wrap={false}>
      {`• ${t(text)}`}
    </Text>
  );
}

const HEADER_SUBJECT_MAX = 96;
const DATE_SEPARATOR = " · ";

/** The reference as the page header shows it: a long subject is cut with an ellipsis so the header
 *  stays a few lines high, and the date after the last separator is always kept whole. The full
 *  subject stands in the title below. */
function headerReference(reference: string): string {
  const at = reference.lastIndexOf(DATE_SEPARATOR);
  const subject = at < 0 ? reference : reference.slice(0, at);
  const date = at < 0 ? "" : reference.slice(at);
  const chars = Array.from(subject); // whole characters: never half of a surrogate pair
  if (chars.length <= HEADER_SUBJECT_MAX) return reference;
  let cut = chars.slice(0, HEADER_SUBJECT_MAX - 1).join("");
  // End on a whole word where one ends in the last third.
  const blank = cut.search(/\s\S*$/);
  if (blank > (cut.length * 2) / 3) cut = cut.slice(0, blank);
  return `${cut.trimEnd()}…${date}`;
}

/** One section. The title stays with its first item, never alone at the foot of a page; given a
 *  closing block, the last item moves with it, so that block never starts a page on its own. */
function Section({ section, closing }: { section: BriefSection; closing?: ReactNode }) {
  const [first, ...rest] = section.items;
  const head = (
    <View wrap={false}>
      <Text style={s.sectionTitle}>{t(section.title)}</Text>
      {first !== undefined && <SectionItem text={first} />}
    </View>
  );
  if (closing === undefined || rest.length === 0) {
    const whole = (
      <View style={s.section}>
        {head}
        {rest.map((item, j) => (
          <SectionItem key={j} text={item} />
        ))}
      </View>
    );
    return closing === undefined ? whole : <View wrap={false}>{whole}{closing}</View>;
  }
  return (
    <>
      <View>
        {head}
        {rest.slice(0, -1).map((item, j) => (
          <SectionItem key={j} text={item} />
        ))}
      </View>
      <View wrap={false}>
        <View style={s.section}>
          <SectionItem text={rest[rest.length - 1]} />
        </View>
        {closing}
      </View>
    </>
  );
}

/** The memorandum of a brief already read into its declared shape. */
export function BriefDocument({ brief }: { brief: BriefData }) {
  const sections = brief.sections;
  const disclaimer = (
    <View style={s.disclaimer}>
      <Text>{t(brief.reviewerNotes)}</Text>
    </View>
  );
  return (
    <Document>
      <Page size="A4" style={s.page}>
        <View style={s.brandRow}>
          <Text style={s.brand}>{BRAND_LINE}</Text>
          <Text style={[s.reference, s.brandReference]}>{t(headerReference(brief.reference))}</Text>
        </View>
        <Text style={s.title}>{t(brief.title)}</Text>
        <Text style={s.reference}>{`Prepared ${t(brief.generatedAtDisplay)}`}</Text>
        <View style={s.summaryBox} wrap={false}>
          <Text style={s.summaryLabel}>Executive summary</Text>
          <Text style={s.summaryText}>{t(brief.executiveSummary)}</Text>
        </View>
        {brief.keywords.length > 0 && (
          <View style={s.keywords}>
            {brief.keywords.map((keyword, i) => (
              <Text key={i} style={s.keyword}>
                {t(keyword)}
              </Text>
            ))}
          </View>
        )}
        {sections.map((section, i) => (
          <Section key={i} section={section} closing={i === sections.length - 1 ? disclaimer : undefined} />
        ))}
        {sections.length === 0 && <View wrap={false}>{disclaimer}</View>}
        <View style={s.footer} fixed>
          <Text>{FOOTER_LEFT}</Text>
          <Text>{FOOTER_RIGHT}</Text>
        </View>
      </Page>
    </Document>
  );
}
