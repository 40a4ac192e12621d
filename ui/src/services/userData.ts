/** The network settings of the enrollment answer. */
export interface NacSettings {
  ssid?: string;
  identity?: string;
  name?: string;
  signed_cert?: string;
  nac_server_cert?: string;
  additional_cacerts?: string[];
  eap_type?: string;
  cert_expire_time?: number;
  enable_telemetry?: boolean;
  logo?: string;
  [member: string]: unknown;
}

/** The enrollment service's answer, kept whole; members not listed are carried along unread. */
export interface UserData {
  org_id?: unknown;
  org_name?: string;
  nac?: NacSettings;
  [member: string]: unknown;
}
