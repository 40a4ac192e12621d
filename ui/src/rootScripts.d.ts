// The root scripts, as the build gives them (ui/shellScripts.js).
declare module "*.sh?script" {
  const text: string;
  export default text;
}
declare module "*.sh?oneline" {
  const text: string;
  export default text;
}
