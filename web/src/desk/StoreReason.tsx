import { storeCause } from "../session/storeCause";
import { useDictionary } from "../ui/useDictionary";

/**
 * The secure store's reason in the analyst's language: a known cause from the dictionary, with the
 * store's own text kept beside it as the detail to quote; any other reason as it came. Always plain
 * text.
 */
export function StoreReason({ reason, className = "" }: { reason: string; className?: string }) {
  const t = useDictionary().sessions;
  const cause = storeCause(reason);
  if (cause === null) return <bdi className={`store-reason-raw ${className}`.trim()}>{reason}</bdi>;
  return (
    <>
      <span className={`store-reason-cause ${className}`.trim()}>{t.storeCauses[cause]}</span>{" "}
      <span className="store-reason-detail">
        ({t.storeReasonDetail} <bdi className="store-reason-raw" lang="en">{reason}</bdi>)
      </span>
    </>
  );
}
