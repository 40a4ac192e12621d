export const v="vendor";
