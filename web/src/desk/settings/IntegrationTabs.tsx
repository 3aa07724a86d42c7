// The agent gateway and NVIDIA tabs: what the native side last reported, and the credentials.
import { RefreshCw } from "lucide-react";
import type { Dictionary } from "../../i18n";
import { useAppStore } from "../../store";
import { addressFault, defaultIntegrationConfig, withoutPassword } from "../../session/integrations";
import { BrandGlyph } from "./BrandGlyph";
import { CapabilityRow, CredentialsDrawer, SecretField, SettingsSection, StatusBadge, StatusRow } from "./parts";

const failureOf = (outcome: { ok: boolean; error?: string }): string | null => (outcome.ok ? null : (outcome.error ?? null));

const DEFAULT_MODEL = "nvidia/nemotron-3-ultra-550b-a55b";
const NVIDIA_DEFAULT_ENDPOINT = defaultIntegrationConfig().nvidiaNimEndpoint || "https://integrate.api.nvidia.com/v1";
const HOSTED_GATEWAY = defaultIntegrationConfig().hermesGatewayUrl;

function IntegrationHeading({ icon, title, text, tile }: { icon: React.ReactNode; title: string; text: string; tile?: string }) {
  return (
    <div className="flex items-center gap-3">
      <span className={`brand-icon-wrap h-10 w-10 shrink-0 ${tile ?? ""}`}>{icon}</span>
      <div className="min-w-0">
        <h2 className="font-display text-base">{title}</h2>
        <p className="settings-muted text-sm">{text}</p>
      </div>
    </div>
  );
}

function RefreshButton({ label }: { label: string }) {
  const refresh = useAppStore((s) => s.refreshIntegrationStatus);
  return (
    <div>
      <button type="button" className="btn-secondary px-3 py-1.5" onClick={() => void refresh()}>
        <RefreshCw size={13} aria-hidden />
        {label}
      </button>
    </div>
  );
}

export function HermesTab({ t }: { t: Dictionary }) {
  const config = useAppStore((s) => s.integrationConfig);
  const savedUrl = useAppStore((s) => s.savedIntegrationConfig.hermesGatewayUrl);
  const status = useAppStore((s) => s.integrationStatus);
  const online = useAppStore((s) => s.hermesOnline);
  const setConfig = useAppStore((s) => s.setIntegrationConfig);
  const save = useAppStore((s) => s.saveIntegrationConfig);
  const h = t.integrations.hermes;
  const nemotron = status?.nemotronViaHermes === true;
  // The status is about the saved address; one the gateway rule refuses (kept by an older version)
  // is never asked about, and said so in the desk's language.
  const savedAddress = savedUrl || HOSTED_GATEWAY;
  const fault = addressFault(savedAddress);
  const refusal =
    fault === "passwordNotEncoded" ? t.integrations.savedPasswordNotEncoded : fault === "notAnAddress" ? t.integrations.savedAddressNotValid : null;

  return (
    <div className="settings-tab">
      <IntegrationHeading icon={<BrandGlyph brand="hermes" size={20} />} title={h.title} text={h.subtitle} />
      <SettingsSection title={h.operationalTitle} description={h.operationalDesc}>
        <div className="flex flex-wrap gap-2">
          <StatusBadge ok={online} label={online ? h.online : h.offline} />
          <StatusBadge ok={nemotron} label={h.modelReady} />
        </div>
        <div className="flex flex-col">
          <StatusRow label={h.gatewayEndpoint} value={`${withoutPassword(savedAddress)}/health`} ok={online} />
          <StatusRow label={h.gatewayStatus} value={refusal ?? (status?.hermesMessage || "—")} ok={online} />
          <StatusRow label={h.modelLabel} value={status?.hermesModel || DEFAULT_MODEL} ok={nemotron} />
          <StatusRow label={h.binaryLabel} value={status?.hermesBinary || "—"} />
        </div>
        <RefreshButton label={t.integrations.refresh} />
      </SettingsSection>
      <SettingsSection title={h.skills} description={h.skillsDesc}>
        <CapabilityRow name="lumivane-scan" description={h.scanDesc} enabled={status?.skillsScan === true} onLabel={t.skills.on} offLabel={t.skills.off} />
        <CapabilityRow
          name="lumivane-correlate"
          description={h.correlateDesc}
          enabled={status?.skillsCorrelate === true}
          onLabel={t.skills.on}
          offLabel={t.skills.off}
        />
        <CapabilityRow name="lumivane-brief" description={h.briefDesc} enabled={status?.skillsBrief === true} onLabel={t.skills.on} offLabel={t.skills.off} />
      </SettingsSection>
      <CredentialsDrawer
        title={t.integrations.credentials}
        description={h.credentialsDesc}
        saveLabel={t.integrations.save}
        onSave={() => save().then(failureOf)}
        fields={
          <>
            <SecretField
              label={h.gatewayUrlLabel}
              value={config.hermesGatewayUrl}
              placeholder="http://127.0.0.1:8642"
              hint={h.gatewayUrlHint}
              mono
              onChange={(hermesGatewayUrl) => setConfig({ hermesGatewayUrl })}
            />
            <SecretField
              label={h.apiKeyLabel}
              value={config.hermesApiKey}
              placeholder="API_SERVER_KEY"
              hint={h.apiKeyHint}
              onChange={(hermesApiKey) => setConfig({ hermesApiKey })}
            />
          </>
        }
      />
    </div>
  );
}

export function NvidiaTab({ t }: { t: Dictionary }) {
  const config = useAppStore((s) => s.integrationConfig);
  const savedEndpoint = useAppStore((s) => s.savedIntegrationConfig.nvidiaNimEndpoint);
  const status = useAppStore((s) => s.integrationStatus);
  const setConfig = useAppStore((s) => s.setIntegrationConfig);
  const save = useAppStore((s) => s.saveIntegrationConfig);
  const n = t.integrations.nvidia;
  const nimOnline = status?.nvidiaOnline === true;
  const nemotron = status?.nemotronViaHermes === true;

  return (
    <div className="settings-tab">
      <IntegrationHeading icon={<BrandGlyph brand="nvidia" size={20} />} tile="brand-icon-wrap-nvidia" title={n.title} text={n.subtitle} />
      <SettingsSection title={n.operationalTitle} description={n.operationalDesc}>
        <div className="flex flex-wrap gap-2">
          <StatusBadge ok={nimOnline} label={nimOnline ? n.nimOnline : n.nimOffline} />
          <StatusBadge ok={nemotron} label={nemotron ? n.nemotronReady : n.nemotronOffline} />
        </div>
        <div className="flex flex-col">
          <StatusRow label={n.endpointLabel} value={withoutPassword(savedEndpoint || NVIDIA_DEFAULT_ENDPOINT)} ok={nimOnline} />
          <StatusRow label={n.modelLabel} value={status?.hermesModel || DEFAULT_MODEL} ok={nemotron} />
          <StatusRow label={n.healthLabel} value={status?.nvidiaMessage || "—"} ok={nimOnline} />
          <StatusRow label={n.routingLabel} value={nemotron ? n.routingLive : n.routingBlocked} ok={nemotron} />
        </div>
        <RefreshButton label={t.integrations.refresh} />
      </SettingsSection>
      <SettingsSection title={n.models} description={n.modelsDesc}>
        <CapabilityRow name="Nemotron (via Hermes)" description={n.nemotronDesc} enabled={nemotron} onLabel={t.skills.on} offLabel={t.skills.off} />
        <CapabilityRow
          name="Vision · Web extract · Compression"
          description={n.auxDesc}
          enabled={status?.nvidiaKeyConfigured === true}
          onLabel={t.skills.on}
          offLabel={t.skills.off}
        />
      </SettingsSection>
      <CredentialsDrawer
        title={t.integrations.credentials}
        description={n.keysDesc}
        saveLabel={t.integrations.save}
        onSave={() => save().then(failureOf)}
        fields={
          <>
            <SecretField
              label={n.apiKeyLabel}
              value={config.nvidiaApiKey}
              placeholder="nvapi-..."
              hint={n.apiKeyHint}
              onChange={(nvidiaApiKey) => setConfig({ nvidiaApiKey })}
            />
            <SecretField
              label={n.endpointLabel}
              value={config.nvidiaNimEndpoint}
              placeholder={NVIDIA_DEFAULT_ENDPOINT}
              mono
              onChange={(nvidiaNimEndpoint) => setConfig({ nvidiaNimEndpoint })}
            />
            <SecretField
              label={n.openaiKeyLabel}
              value={config.openaiApiKey}
              placeholder="sk-... (optional)"
              hint={n.openaiKeyHint}
              onChange={(openaiApiKey) => setConfig({ openaiApiKey })}
            />
          </>
        }
      />
    </div>
  );
}
