export interface SpinnerProps {
  size?: number;
}

export default function Spinner({ size = 120 }: SpinnerProps) {
  return (
    <div className="spinner-container" style={{ width: size, height: size }}>
      <svg
        xmlns="http://www.w3.org/2000/svg"
        className="spinner rotating"
        width={size}
        height={size}
        viewBox="0 0 119 120"
        fill="none"
      >
        <defs>
          <linearGradient
            id="spinnerGradient"
            gradientUnits="userSpaceOnUse"
            x1="96.5003"
            y1="82.1352"
            x2="21.2964"
            y2="38.7846"
          >
            <stop offset="0" stopColor="#1681FF" stopOpacity="1" />
            <stop offset="0.755208" stopColor="#1681FF" stopOpacity="0.01" />
            <stop offset="1" stopColor="#1681FF" stopOpacity="0" />
          </linearGradient>
        </defs>
        <ellipse
          cx="59.1635"
          cy="59.9997"
          rx="43.2486"
          ry="43.8601"
          stroke="#1681FF"
          strokeOpacity="0.25"
          strokeWidth="14"
          fill="none"
        />
        <path
          d="M58.8641 16.1408C70.334 16.0603 81.3657 20.6039 89.5324 28.7721C97.699 36.9403 102.332 48.064 102.411 59.6961"
          stroke="url(#spinnerGradient)"
          strokeWidth="14"
          strokeLinecap="round"
          strokeDasharray="4 4"
          fill="none"
        />
      </svg>
    </div>
  );
}
