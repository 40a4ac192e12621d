import { describe, expect, it } from "vitest";
import { parseUserData, userDataFault } from "./userData";

describe("an answer's org_id", () => {
  const body = (orgId: string) => `{"org_id":${orgId},"org_name":"Quenby","nac":{"ssid":"Corp"}}`;
  const digits = "9".repeat(400);

  const refused: [string, string][] = [
    ["400 digits", digits],
    ["400 digits below zero", `-${digits}`],
    ["an exponent past any number", "1e999"],
    ["a number past any number in an array", `["org", [1, ${digits}]]`],
    ["a number past any number in an object", `{"id": 7, "parts": {"n": [-1e400]}}`],
  ];
  it.each(refused)("refuses %s", (_name, orgId) => {
    expect(parseUserData(body(orgId))).toEqual({ fault: "org_id holds a number that is not finite" });
  });

  const kept: [string, string][] = [
    ["the largest number", "1.7976931348623157e308"],
    ["a number of 300 digits", "9".repeat(300)],
    ["a number in an object", '{"id": 7, "tags": ["a", 1e300]}'],
    ["a text of 200 digits", `"${"9".repeat(200)}"`],
    ["null", "null"],
  ];
  it.each(kept)("keeps %s", (_name, orgId) => {
    expect(parseUserData(body(orgId))).toEqual({ userData: JSON.parse(body(orgId)) });
  });

  it("refuses a non-finite number however it came, and lets other members hold one", () => {
    expect(userDataFault({ org_id: [Number.NaN] })).toBe("org_id holds a number that is not finite");
    expect(userDataFault({ org_id: 7, extra: Infinity })).toBeNull();
  });
});
