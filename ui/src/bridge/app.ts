import { invoke } from "./host";

export async function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export async function getName(): Promise<string> {
  return invoke<string>("plugin:app|name");
}

export async function getIdentifier(): Promise<string> {
  return invoke<string>("plugin:app|identifier");
}
