import type { KeyboardEvent } from "react";
import { networksTexts } from "../constants/texts";
import { chevronDownIconPath } from "../constants/assets";

export interface ProfileCellProps {
  profile: { id: string; name: string; orgName: string; identity: string; lastUpdatedOn: string; expiredOn: string };
  isExpanded: boolean;
  onToggle: () => void;
}

/** A stored profile as a row that opens to show its dates and identity. */
export default function ProfileCell({ profile, isExpanded, onToggle }: ProfileCellProps) {
  const state = isExpanded ? "expanded" : "collapsed";
  const { ProfileDetails: labels } = networksTexts;
  const details: [string, string][] = [
    [labels.lastupdated, profile.lastUpdatedOn],
    [labels.expires, profile.expiredOn],
    [labels.identityLabel, profile.identity],
  ];
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    onToggle();
  };
  return (
    <div className={`profile-cell ${state}`}>
      <div
        className="profile-header"
        role="button"
        tabIndex={0}
        aria-expanded={isExpanded}
        onClick={() => onToggle()}
        onKeyDown={onKeyDown}
      >
        <div className="profile-header-text">
          <p className="profile-name">{profile.name}</p>
          <p className={`profile-org ${isExpanded ? "visible" : "hidden"}`}>{profile.orgName}</p>
          <p className={`profile-updated ${isExpanded ? "hidden" : "visible"}`}>Last updated: {profile.lastUpdatedOn}</p>
        </div>
        <img className={isExpanded ? "chevron-icon expanded" : "chevron-icon"} src={chevronDownIconPath} alt="Expand" />
      </div>
      {/* Kept in the page when folded: the style sheet animates the fold. */}
      <div className={`profile-expandable ${state}`} aria-hidden={!isExpanded}>
        <div className="profile-divider" />
        <div className="profile-details">
          {details.map(([label, value]) => (
            <div className="profile-detail-row" key={label}>
              <span className="profile-detail-label">{label}</span>
              <span className="profile-detail-value">{value}</span>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
