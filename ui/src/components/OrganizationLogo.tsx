import { useEffect, useReducer } from "react";
import { defaultLogoPath } from "../constants/assets";
import { knownLogo, loadLogo, logoUndecodable } from "../services/logo";

export interface OrganizationLogoProps {
  /** The organisation's logo address; none or the empty text for the default logo. */
  logoUrl?: string | null;
  alt: string;
  /** The image's classes while it shows the organisation's logo, and while it shows the default one. */
  classes: { own: string; fallback: string };
}

/**
 * The organisation's logo once the window knows it can draw it, and the default logo until then,
 * in its place or when it cannot be drawn.
 */
export default function OrganizationLogo({ logoUrl, alt, classes }: OrganizationLogoProps) {
  const address = logoUrl || null;
  const [, settledOne] = useReducer((n: number) => n + 1, 0);
  const known = address === null ? null : knownLogo(address);
  useEffect(() => {
    if (address === null || known !== undefined) return;
    let live = true;
    void loadLogo(address).then(() => live && settledOne());
    return () => {
      live = false;
    };
  }, [address, known]);
  const own = known ?? null;
  const undecodable = () => {
    if (address === null || own === null) return;
    void logoUndecodable(address);
    settledOne();
  };
  return (
    <img
      className={own === null ? classes.fallback : classes.own}
      src={own ?? defaultLogoPath}
      alt={alt}
      onError={undecodable}
    />
  );
}
